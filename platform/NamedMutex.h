#pragma once
// A named mutex between processes of one user on one computer, whatever their environment: the file mutex-<name> in
// the user's runtime folder (platform/RuntimeDir), held with flock.
// A lock left by a killed process is gone with that process, so a stale file never blocks a new start.

#include <QString>

namespace qk {

class NamedMutex {
public:
    explicit NamedMutex(const QString& name);
    ~NamedMutex(); // releases
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    bool isValid() const;       // false when the runtime folder or the file could not be had
    bool alreadyExists() const; // another process holds the lock
    // Why the mutex could not be had (empty when it is valid), in words for the user.
    QString errorString() const { return m_error; }
    void release();

private:
    int m_fd = -1;
    bool m_exists = false;
    QString m_error;
};

} // namespace qk
