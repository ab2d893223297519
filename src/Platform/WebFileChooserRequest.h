#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

namespace WebBackend {
class FileChooser;
}

// A page's file input asks for files. Answer once with select() or cancel();
// a request dropped unanswered is cancelled.
class WebFileChooserRequest {
public:
    explicit WebFileChooserRequest(std::unique_ptr<WebBackend::FileChooser> request);
    ~WebFileChooserRequest();
    WebFileChooserRequest(const WebFileChooserRequest&) = delete;
    WebFileChooserRequest& operator=(const WebFileChooserRequest&) = delete;

    bool allowsMultipleSelection() const;
    // The MIME types the input accepts; empty when it accepts anything.
    std::vector<std::string> acceptedMimeTypes() const;
    void select(const std::vector<std::filesystem::path>& files);
    void cancel();
    bool isAnswered() const { return answered_; }

private:
    std::unique_ptr<WebBackend::FileChooser> request_;
    bool answered_ = false;
};

}  // namespace Platform
