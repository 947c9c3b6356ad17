#pragma once
#include <string>
#include <utility>

// Whether an operation worked and, when it did not, why, in the words of the
// library or the system that said so (for a message or the log). The reason
// does not name the file: whoever shows it knows which file it was.
class [[nodiscard]] Status {
public:
    Status() = default;
    static Status failure(std::string reason)
    {
        Status s;
        s.failed_ = true;
        s.reason_ = reason.empty() ? std::string("failed") : std::move(reason);
        return s;
    }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& reason() const { return reason_; }

private:
    bool failed_ = false;
    std::string reason_;
};
