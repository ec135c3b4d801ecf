#pragma once

#include "platform/RARezeroridu/HVURLSession.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace RARezeroridu {

// Sends one file as a multipart/form-data request through a session, so the request gets
// the session's headers and signature like any other.
class HVUploadSession {
public:
    explicit HVUploadSession(std::shared_ptr<HVURLSession> session);

    // POSTs `file` as the part `fieldName` (with its file name and `contentType`), after one
    // text part per entry of `parameters`, to `uri` (absolute, or a path under the session's
    // base URL). Throws when the file cannot be read and as the session throws.
    // The reply bytes are absent when the reply had no body.
    std::pair<std::optional<std::string>, HTTPURLResponse> upload(
        const std::filesystem::path& file, const std::string& fieldName, const std::string& uri,
        const Query& query = {}, const std::map<std::string, std::string>& parameters = {},
        const std::string& contentType = "application/octet-stream");

    // The multipart body for the given boundary (exposed for the layer's own tests).
    static std::string multipartBody(const std::string& boundary, const std::string& fieldName,
                                     const std::string& fileName, const std::string& fileContents,
                                     const std::map<std::string, std::string>& parameters,
                                     const std::string& contentType);

private:
    std::shared_ptr<HVURLSession> session_;
};

} // namespace RARezeroridu
