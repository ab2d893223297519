#pragma once

#include <string>

#include <sigc++/sigc++.h>

namespace Platform::WebEngine {

// WebKitGTK is not linked into the program: it sits in an engine library of
// its own (libquorvelai-web.so, see EngineLibrary), since mapping and binding
// it and the libraries it brings costs a start-up more than everything else
// before the first frame. The application loads it on a worker thread once
// its window is on screen, and makes its web views when it has loaded.
//
// Web contexts and views made before that (tests, tools) load it on the
// spot; on the main thread of the application, wait with whenLoaded().

// Starts loading the library on a thread of its own, once; nothing when it
// is loading or has loaded (or failed) already.
void startLoading();

// `done` runs on the main loop once the library has loaded (true) or could
// not be loaded (false), at once when that is known already. Starts the
// loading when nothing did.
void whenLoaded(sigc::slot<void(bool loaded)> done);

// Whether the library loaded, failed or is still to be known.
bool isLoaded();
bool hasFailed();

// What a user reads where a web page would be when the library could not be loaded.
std::string failureDescription();

}  // namespace Platform::WebEngine
