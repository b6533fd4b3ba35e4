#pragma once
// A shared library loaded by name from a folder beside the executable; always by absolute path, so the working
// directory never decides which library is loaded.

#include <QString>

namespace qk {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary(); // unloads
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // relativePath like "Language/English.so", resolved against the executable's folder.
    bool load(const QString& relativePath);
    bool loadAbsolute(const QString& path);
    void unload();
    bool isLoaded() const { return m_handle != nullptr; }
    void* resolve(const char* symbol) const;
    QString errorString() const { return m_error; }

private:
    void* m_handle = nullptr;
    QString m_error;
};

} // namespace qk
