#pragma once

// The desktop's mail composer (xdg-email), and an in-memory one for tests. Main thread.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace mornex {

class MailComposer {
public:
    virtual ~MailComposer() = default;
    virtual bool isAvailable() const = 0;
    virtual bool canAttach(const std::vector<std::filesystem::path>& files) const = 0;
    // Opens a new mail; returns at once.
    virtual void compose(const std::vector<std::string>& recipients, const std::string& subject,
                         const std::vector<std::filesystem::path>& attachments) = 0;

    // The desktop's composer unless a test set another.
    static std::shared_ptr<MailComposer> shared();
    static void setShared(std::shared_ptr<MailComposer> composer);
};

class DesktopMailComposer : public MailComposer {
public:
    bool isAvailable() const override;
    bool canAttach(const std::vector<std::filesystem::path>& files) const override;
    void compose(const std::vector<std::string>& recipients, const std::string& subject,
                 const std::vector<std::filesystem::path>& attachments) override;
};

class InMemoryMailComposer : public MailComposer {
public:
    struct Mail {
        std::vector<std::string> recipients;
        std::string subject;
        std::vector<std::filesystem::path> attachments;
    };
    bool available = true;
    bool attachments = true;
    std::vector<Mail> composed;

    bool isAvailable() const override { return available; }
    bool canAttach(const std::vector<std::filesystem::path>&) const override { return attachments; }
    void compose(const std::vector<std::string>& recipients, const std::string& subject,
                 const std::vector<std::filesystem::path>& files) override {
        composed.push_back({recipients, subject, files});
    }
};

// A folder of this process's own under the temporary folder, made 0700 on first use (and again
// after it was removed). It stays past the quit: a mail program may read the support mail's
// attachments only when the user sends it. Its path is noted in the data folder.
std::filesystem::path privateTemporaryDirectory();
// Removes it with what it holds, and the one an earlier run left (an account's reset).
void removePrivateTemporaryDirectory();
// Removes the folder an earlier run left (the launch, once it holds the data folder).
void removeEarlierTemporaryDirectory();

} // namespace mornex
