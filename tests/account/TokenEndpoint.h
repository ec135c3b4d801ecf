/*
 * Runs an HTTP server on its own thread for as long as the object lives. The constructor returns
 * only once the server is running, so origin() can be used at once. The handler shares the public
 * members with the test without a lock: set the reply before sending a request, and read the
 * recorded form after its answer.
 */
#pragma once

// The identity provider's token endpoint on a local port: records the form it was sent and
// answers with `status` and `body`, or, when `idClaims` is set, with a token reply whose id
// token carries those claims.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QByteArray>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace mornex::test {

inline std::string base64URL(const std::string& text) {
    return QByteArray::fromStdString(text)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

inline std::string tokenReply(const std::string& idToken) {
    return nlohmann::json({{"access_token", "A"}, {"expires_in", 3600}, {"id_token", idToken},
                           {"refresh_token", "R"}, {"token_type", "Bearer"}})
        .dump();
}

class TokenEndpoint {
public:
    TokenEndpoint() {
        server_.Post("/auth/token", [this](const httplib::Request& request, httplib::Response& response) {
            ++requests;
            contentType = request.get_header_value("Content-Type");
            form.clear();
            // A field sent twice keeps its last value, as each assignment replaces the one before.
            for (const auto& [name, value] : request.params) form[name] = value;
            response.status = status;
            if (idClaims) {
                // The claims are built from the form just received, so they can repeat a value the
                // client sent. The third part is fixed text, not a computed signature.
                std::string token = base64URL(R"({"alg":"RS256"})") + "." + base64URL(idClaims(form).dump()) + ".sig";
                response.set_content(tokenReply(token), "application/json");
            } else {
                response.set_content(body, bodyType);
            }
        });
        // Binding before the thread starts means the port the system picked is already known to
        // origin().
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~TokenEndpoint() {
        // The stop has to come first: listen_after_bind blocks the thread until then, and join
        // would wait forever.
        server_.stop();
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    int status = 200;
    std::string body;
    std::string bodyType = "application/json";
    std::function<nlohmann::json(const std::map<std::string, std::string>&)> idClaims;
    std::atomic<int> requests = 0;
    std::string contentType;
    std::map<std::string, std::string> form;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

} // namespace mornex::test
