/*
 * Builds a multipart/form-data POST from one file plus text fields and sends it through a shared
 * session. The upload reads the whole file into memory, picks a fresh boundary, and uses that same
 * boundary in both the Content-Type header and the body, since the receiver splits the parts by
 * it. Status handling, headers and signing are left to the session.
 */
#include "platform/RARezeroridu/HVUploadSession.h"

#include "platform/VIZidivuviv/MornexError.h"

#include <fstream>
#include <random>
#include <sstream>

namespace RARezeroridu {

namespace {

// Quotes and line breaks would end the header value early.
std::string quoted(const std::string& text) {
    // For example, a"b becomes a%22b, which keeps the name inside its quotes in the part header.
    std::string out;
    for (char c : text) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

// Gives 9 fixed plus 32 random characters, 41 in all, within the 70 that multipart allows. All are
// letters, digits or a hyphen, so the header value needs no quoting.
std::string makeBoundary() {
    std::random_device rd;
    std::mt19937_64 gen(rd());
    static const char* alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string b = "Boundary-";
    for (int i = 0; i < 32; ++i) b += alphabet[gen() % 62];
    return b;
}

} // namespace

// Shares ownership of the session, which must not be null: upload() dereferences it unchecked.
HVUploadSession::HVUploadSession(std::shared_ptr<HVURLSession> session) : session_(std::move(session)) {}

std::string HVUploadSession::multipartBody(const std::string& boundary, const std::string& fieldName,
                                           const std::string& fileName, const std::string& fileContents,
                                           const std::map<std::string, std::string>& parameters,
                                           const std::string& contentType) {
    std::string body;
    // Text parts go out in key order, ahead of the file. Values are copied as they are; only names
    // are escaped.
    for (const auto& [name, value] : parameters) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + quoted(name) + "\"\r\n\r\n";
        body += value + "\r\n";
    }
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + quoted(fieldName) + "\"; filename=\"" + quoted(fileName) + "\"\r\n";
    // The empty line after the last header marks where the contents begin.
    body += "Content-Type: " + contentType + "\r\n\r\n";
    body += fileContents;
    // The leading line break belongs to the delimiter, not to the file, so the contents arrive
    // byte for byte. The trailing "--" marks the end of the body.
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

std::pair<std::optional<std::string>, HTTPURLResponse> HVUploadSession::upload(
    const std::filesystem::path& file, const std::string& fieldName, const std::string& uri, const Query& query,
    const std::map<std::string, std::string>& parameters, const std::string& contentType) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw mornex::makeError("The file \"" + file.filename().string() + "\" could not be read.", 500);
    std::ostringstream contents;
    // An empty file sets the fail bit on `contents`, not on `in`, so it is still sent, as an empty
    // part.
    contents << in.rdbuf();
    if (in.bad()) throw mornex::makeError("The file \"" + file.filename().string() + "\" could not be read.", 500);

    const std::string boundary = makeBoundary();
    URLRequest request;
    request.url = session_->resolve(uri, query);
    request.httpMethod = "POST";
    request.setValue("multipart/form-data; boundary=" + boundary, "Content-Type");
    request.httpBody = multipartBody(boundary, fieldName, file.filename().string(), contents.str(), parameters, contentType);
    // The body and Content-Type are complete by now, so the session's modifier sees the request in
    // its final form.
    RawReply reply = session_->send(std::move(request));
    std::optional<std::string> data;
    if (!reply.data.empty()) data = std::move(reply.data);
    return {std::move(data), std::move(reply.response)};
}

} // namespace RARezeroridu
