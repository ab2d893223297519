#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gdkmm/window.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "MainLoopSpin.h"
#include "Platform/WebView.h"

namespace TestSupport {

// Runs `script` in the view's page and waits for its value: nothing when it
// threw or had no JSON value. No answer within `limit` fails the test. The
// answer is kept apart from this call, so one that comes after it returned
// changes nothing.
inline std::optional<nlohmann::json> evaluate(Platform::WebView& view, const std::string& script,
                                              std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    struct Answer {
        bool arrived = false;
        std::optional<nlohmann::json> value;
    };
    const auto answer = std::make_shared<Answer>();
    view.evaluateJavaScript(script, [answer](std::optional<nlohmann::json> value) {
        answer->value = std::move(value);
        answer->arrived = true;
    });
    EXPECT_TRUE(spinMainLoopUntil([&] { return answer->arrived; }, limit)) << script;
    return answer->value;
}

// Polls the page until the JavaScript `condition` holds; answers whether it
// did within `limit`.
inline bool waitUntil(Platform::WebView& view, const std::string& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto result = evaluate(view, "!!(" + condition + ")");
        if (result && result->is_boolean() && result->get<bool>()) {
            return true;
        }
        spinMainLoopFor(std::chrono::milliseconds(50));
    }
    return false;
}

// The screen point (root-window pixels, for XTest) at the middle of what
// `script` (a DOM element or range) covers in the view's page.
inline std::pair<int, int> elementScreenPoint(Platform::WebView& view, const std::string& script)
{
    const auto middle =
        evaluate(view, "(() => { const r = (" + script +
                           ").getBoundingClientRect(); "
                           "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
    int x = 0;
    int y = 0;
    Gtk::Widget& widget = view.widget();
    widget.get_window()->get_origin(x, y);
    if (!widget.get_has_window()) {
        x += widget.get_allocation().get_x();
        y += widget.get_allocation().get_y();
    }
    EXPECT_TRUE(middle && middle->is_array() && middle->size() == 2) << script;
    return {x + (middle ? middle->at(0).get<int>() : 0), y + (middle ? middle->at(1).get<int>() : 0)};
}

// A page of two file inputs: "one" takes a single file (of the types
// `accept` names, when given), "many" several. Each choice is pushed onto
// window.picked as "<id>:<file names, comma-separated>", each cancel as
// "<id>:cancel".
inline std::string fileInputPage(const std::string& accept = {})
{
    const std::string acceptAttribute = accept.empty() ? "" : " accept=\"" + accept + "\"";
    return R"(<html><body>
<input id="one" type="file")" +
           acceptAttribute + R"(>
<input id="many" type="file" multiple>
<script>
window.picked = [];
for (const input of document.querySelectorAll('input')) {
  input.addEventListener('change', () => window.picked.push(input.id + ':' + [...input.files].map(f => f.name).join(',')));
  input.addEventListener('cancel', () => window.picked.push(input.id + ':cancel'));
}
</script></body></html>)";
}

}  // namespace TestSupport
