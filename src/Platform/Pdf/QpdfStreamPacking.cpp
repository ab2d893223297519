// Packing a PDF's streams before it is written again: duplicates merged,
// data deflated again as small as it pays.
#include "Platform/Pdf/QpdfStreamPacking.h"

#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "Platform/Pdf/QpdfCappedBuffer.h"
#include "Platform/Pdf/StreamDeflate.h"

namespace Platform::QpdfStreamPacking {

namespace {

using Handle = QPDFObjectHandle;

// A decoded stream larger than this is left as it is stored.
constexpr std::size_t maxDecodedBytes = std::size_t(64) << 20;
// The decoded data held at once while a batch is deflated (with a stream
// that passes it, at most this and one stream's cap); each stream's deflated
// forms take about as much again.
constexpr std::size_t batchBytes = std::size_t(32) << 20;

// Points every reference to a merged object, in the direct objects under
// `container`, at the one kept in its place.
void redirect(Handle container, const std::map<QPDFObjGen, Handle>& replacements)
{
    const auto replacementOf = [&](Handle& value) -> const Handle* {
        if (!value.isIndirect()) {
            return nullptr;
        }
        const auto found = replacements.find(value.getObjGen());
        return found == replacements.end() ? nullptr : &found->second;
    };
    if (container.isStream()) {
        redirect(container.getDict(), replacements);
    } else if (container.isDictionary()) {
        for (const std::string& key : container.getKeys()) {
            Handle value = container.getKey(key);
            if (const Handle* replacement = replacementOf(value)) {
                container.replaceKey(key, *replacement);
            } else if (!value.isIndirect()) {
                redirect(value, replacements);
            }
        }
    } else if (container.isArray()) {
        const int count = container.getArrayNItems();
        for (int i = 0; i < count; ++i) {
            Handle value = container.getArrayItem(i);
            if (const Handle* replacement = replacementOf(value)) {
                container.setArrayItem(i, *replacement);
            } else if (!value.isIndirect()) {
                redirect(value, replacements);
            }
        }
    }
}

// A stream's dictionary as text, without its /Length: two streams with the
// same text and the same stored data are the same stream.
std::string dictionaryText(Handle stream)
{
    Handle dictionary = stream.getDict();
    std::string text;
    for (const std::string& key : dictionary.getKeys()) {
        if (key != "/Length") {
            text += key + ' ' + dictionary.getKey(key).unparse() + '\n';
        }
    }
    return text;
}

// The stream's data as the file stores it, counted without being kept.
std::size_t storedSize(Handle stream)
{
    QpdfCappedBuffer counter(std::numeric_limits<std::size_t>::max(), QpdfCappedBuffer::Keeps::count);
    if (!stream.pipeStreamData(&counter, nullptr, 0, qpdf_dl_none, true, false)) {
        throw std::runtime_error("stream data unreadable");
    }
    return counter.count();
}

std::string rawData(Handle stream)
{
    const auto buffer = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

bool isStructural(Handle stream)
{
    Handle type = stream.getDict().getKey("/Type");
    return type.isNameAndEquals("/ObjStm") || type.isNameAndEquals("/XRef");
}

// One round of merging; whether it merged anything.
bool mergeOnce(QPDF& document)
{
    const std::vector<Handle> objects = reachableObjects(document);
    // Streams by dictionary and stored length first, so that only streams
    // that may be alike have their data read.
    std::map<std::pair<std::string, std::size_t>, std::vector<Handle>> candidates;
    for (const Handle& object : objects) {
        Handle stream = object;
        try {
            if (stream.isStream() && !isStructural(stream)) {
                candidates[{dictionaryText(stream), storedSize(stream)}].push_back(stream);
            }
        } catch (const std::exception&) {
            // Data that cannot be read is never merged.
        }
    }
    std::map<QPDFObjGen, Handle> replacements;
    for (auto& [key, streams] : candidates) {
        if (streams.size() < 2) {
            continue;
        }
        // Only a hash of each stream's data is held, and data is compared
        // only where hashes meet: a document of many streams (or of streams
        // whose data overlap in the file) never holds them all at once.
        std::unordered_map<std::size_t, std::vector<Handle>> kept;
        for (Handle& stream : streams) {
            try {
                const std::string data = rawData(stream);
                std::vector<Handle>& alike = kept[std::hash<std::string>{}(data)];
                bool merged = false;
                for (Handle& keptStream : alike) {
                    if (rawData(keptStream) == data) {
                        replacements.emplace(stream.getObjGen(), keptStream);
                        merged = true;
                        break;
                    }
                }
                if (!merged) {
                    alike.push_back(stream);
                }
            } catch (const std::exception&) {
            }
        }
    }
    if (replacements.empty()) {
        return false;
    }
    redirect(document.getTrailer(), replacements);
    for (const Handle& object : objects) {
        redirect(object, replacements);
    }
    return true;
}

// Whether the stream's filters name a lossy or image-specific coding that is
// never decoded here: its data is not even read.
bool hasImageCoding(Handle dictionary)
{
    static const std::set<std::string> imageCodings = {"/DCTDecode",      "/DCT", "/JPXDecode", "/JBIG2Decode",
                                                       "/CCITTFaxDecode", "/CCF", "/Crypt"};
    Handle filter = dictionary.getKey("/Filter");
    std::vector<Handle> names = filter.isArray() ? filter.getArrayAsVector() : std::vector<Handle>{filter};
    for (Handle& name : names) {
        if (name.isName() && imageCodings.count(name.getName()) > 0) {
            return true;
        }
    }
    return false;
}

bool isStoredAsFlate(Handle dictionary)
{
    Handle filter = dictionary.getKey("/Filter");
    if (filter.isArray() && filter.getArrayNItems() == 1) {
        filter = filter.getArrayItem(0);
    }
    return filter.isNameAndEquals("/FlateDecode");
}

struct Candidate {
    Handle stream;
    std::size_t storedBytes = 0;
    bool storedAsFlate = false;
};

void deflateBatch(std::vector<Candidate>& candidates, std::vector<StreamDeflate::Job>& jobs,
                  const std::atomic<bool>* stopped)
{
    StreamDeflate::deflateAll(jobs, stopped);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const std::string& deflated = jobs[i].deflated;
        Candidate& candidate = candidates[i];
        // A stream stored without Flate is deflated by the writer anyway, at
        // zlib's best level: ours is never larger.
        if (deflated.empty() || (candidate.storedAsFlate && deflated.size() >= candidate.storedBytes)) {
            continue;
        }
        try {
            candidate.stream.replaceStreamData(deflated, Handle::newName("/FlateDecode"), Handle::newNull());
        } catch (const std::exception&) {
        }
    }
    candidates.clear();
    jobs.clear();
}

}  // namespace

std::vector<Handle> reachableObjects(QPDF& document)
{
    std::vector<Handle> reached;
    std::set<QPDFObjGen> seen;
    std::vector<Handle> pending{document.getTrailer()};
    while (!pending.empty()) {
        Handle object = pending.back();
        pending.pop_back();
        if (object.isIndirect()) {
            if (!seen.insert(object.getObjGen()).second) {
                continue;
            }
            reached.push_back(object);
        }
        if (object.isStream()) {
            pending.push_back(object.getDict());
        } else if (object.isDictionary()) {
            for (const std::string& key : object.getKeys()) {
                pending.push_back(object.getKey(key));
            }
        } else if (object.isArray()) {
            const int count = object.getArrayNItems();
            for (int i = count - 1; i >= 0; --i) {
                pending.push_back(object.getArrayItem(i));
            }
        }
    }
    return reached;
}

void mergeIdenticalStreams(QPDF& document)
{
    // Merging two streams can make two that name them alike; a few rounds
    // reach what a document holds in practice (an image and its mask).
    for (int round = 0; round < 4 && mergeOnce(document); ++round) {}
}

bool deflateStreamsAgain(QPDF& document, const std::atomic<bool>* stopped)
{
    const auto isStopped = [stopped] { return stopped != nullptr && stopped->load(std::memory_order_relaxed); };
    std::vector<Candidate> candidates;
    std::vector<StreamDeflate::Job> jobs;
    std::size_t held = 0;
    for (Handle& object : reachableObjects(document)) {
        if (isStopped()) {
            return false;
        }
        try {
            if (!object.isStream() || isStructural(object)) {
                continue;
            }
            Handle dictionary = object.getDict();
            if (dictionary.getKey("/Type").isNameAndEquals("/Metadata") || hasImageCoding(dictionary)) {
                continue;
            }
            QpdfCappedBuffer decoded(maxDecodedBytes);
            bool filtered = false;
            if (!object.pipeStreamData(&decoded, &filtered, 0, qpdf_dl_specialized, true, false) || !filtered ||
                decoded.overflowed) {
                continue;
            }
            const std::size_t size = decoded.bytes.size();
            candidates.push_back({object, storedSize(object), isStoredAsFlate(dictionary)});
            jobs.push_back({std::move(decoded.bytes), {}});
            held += size;
        } catch (const std::exception&) {
            // A stream that cannot be decoded is written as it is stored.
            continue;
        }
        if (held >= batchBytes) {
            deflateBatch(candidates, jobs, stopped);
            held = 0;
        }
    }
    deflateBatch(candidates, jobs, stopped);
    return !isStopped();
}

}  // namespace Platform::QpdfStreamPacking
