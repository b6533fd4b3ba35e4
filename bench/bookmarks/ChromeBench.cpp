// Merging Chrome bookmarks: a drive's Bookmarks file of NEW bookmarks into a PC's file of HAVE bookmarks (folders of
// 100, half of the folders named alike in both), then the same merge again with nothing new. Prints both times in
// seconds: loading the source, merging and writing the target with its backup.

#include "bookmarks/ChromeBookmarks.h"
#include "platform/Thread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <json/writer.h>

#include <cstdio>
#include <cstdlib>

using namespace qk;

namespace {

Json::Value node(const char* type, const std::string& name, int id) {
    Json::Value value(Json::objectValue);
    value["type"] = type;
    value["name"] = name;
    value["id"] = std::to_string(id);
    value["date_added"] = "13300000000000000";
    return value;
}

// count bookmarks in folders of 100 below the bookmark bar; folder k is named "Folder k" when k is even and
// "<tag> folder k" otherwise, so half of them meet a folder of the same name in the other file.
bool writeFile(const QString& path, int count, const std::string& tag) {
    Json::Value bar = node("folder", "Bookmarks bar", 1);
    bar["date_modified"] = "0";
    bar["children"] = Json::Value(Json::arrayValue);
    int id = 2;
    for (int k = 0; k * 100 < count; ++k) {
        Json::Value folder = node("folder", (k % 2 ? tag + " folder " : "Folder ") + std::to_string(k), id++);
        folder["date_modified"] = "0";
        Json::Value& children = folder["children"] = Json::Value(Json::arrayValue);
        for (int i = k * 100; i < count && i < (k + 1) * 100; ++i) {
            Json::Value url = node("url", tag + " bookmark " + std::to_string(i), id++);
            url["url"] = "https://" + tag + ".example/page/" + std::to_string(i);
            children.append(std::move(url));
        }
        bar["children"].append(std::move(folder));
    }
    Json::Value other = node("folder", "Other bookmarks", id++);
    other["date_modified"] = "0";
    other["children"] = Json::Value(Json::arrayValue);
    Json::Value file(Json::objectValue);
    file["checksum"] = "00000000000000000000000000000000";
    file["roots"]["bookmark_bar"] = bar;
    file["roots"]["other"] = other;
    file["version"] = 1;
    const std::string text = Json::StyledWriter().write(file);
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(text.data(), qint64(text.size())) == qint64(text.size());
}

double mergeSeconds(const QString& source, const QString& target, const QString& folder, bool& ok) {
    QElapsedTimer timer;
    timer.start();
    chrome merger;
    merger.ChromeTargetPath = target;
    merger.ChromeBakPath = folder + QStringLiteral("/BookmarksBak");
    ok = merger.LoadBookmarks(source) && merger.MergeAndSave();
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    qk::UseQtEventLoop(); // as the program runs
    QCoreApplication app(argc, argv);
    const int have = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int fresh = argc > 2 ? std::atoi(argv[2]) : 20000;
    QTemporaryDir dir;
    const QString source = dir.path() + QStringLiteral("/drive-Bookmarks");
    const QString target = dir.path() + QStringLiteral("/Bookmarks");
    if (!dir.isValid() || !writeFile(source, fresh, "drive") || !writeFile(target, have, "pc"))
        return 2;
    bool first = false;
    bool second = false;
    const double newSeconds = mergeSeconds(source, target, dir.path(), first);
    const double againSeconds = mergeSeconds(source, target, dir.path(), second);
    std::printf("Chrome: merge of %d bookmarks into %d: %.2f s (%s)\n", fresh, have, newSeconds,
                first ? "ok" : "FAILED");
    std::printf("Chrome: the same merge again, nothing new: %.2f s (%s)\n", againSeconds, second ? "ok" : "FAILED");
    return first && second ? 0 : 1;
}
