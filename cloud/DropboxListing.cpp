/*
 * Turns the body of a Dropbox metadata answer into plain records, and a cloud path into the form a
 * request URL takes. One helper reads both the listed item and its contents. A listed item without
 * a path voids the whole answer, while such an entry among the contents is just left out.
 */
#include "cloud/DropboxListing.h"

#include <QUrl>
#include <json/json.h>
#include <memory>

namespace qk {

namespace {

std::optional<CloudEntry> entryOf(const Json::Value& item) {
    if (!item.isObject() || !item.isMember("path") || !item["path"].isString())
        return std::nullopt;
    CloudEntry e;
    e.path = QString::fromStdString(item["path"].asString());
    e.isDir = item.get("is_dir", false).isBool() && item.get("is_dir", false).asBool();
    // A size that is absent or not a whole number counts as 0, so one odd field does not cost the
    // entry.
    const Json::Value bytes = item.get("bytes", 0);
    e.bytes = bytes.isIntegral() ? qint64(bytes.asInt64()) : 0;
    return e;
}

} // namespace

std::optional<DropboxMetadata> parseDropboxMetadata(const QByteArray& body) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(body.constData(), body.constData() + body.size(), &root, &errors) || !root.isObject())
        return std::nullopt;
    const std::optional<CloudEntry> self = entryOf(root);
    if (!self)
        return std::nullopt;
    DropboxMetadata m;
    m.self = *self;
    const Json::Value contents = root.get("contents", Json::Value());
    if (contents.isArray())
        for (const Json::Value& item : contents)
            if (const auto e = entryOf(item))
                m.contents << *e;
    return m;
}

QByteArray encodeCloudPath(const QString& path) {
    QByteArray out;
    // A leading "/" yields an empty first part: "/a b/c" splits into "", "a b" and "c", and comes
    // out as "/a%20b/c".
    const QStringList parts = path.split(QLatin1Char('/'));
    for (int i = 0; i < parts.size(); ++i) {
        if (i)
            out += '/';
        out += QUrl::toPercentEncoding(parts[i]);
    }
    return out;
}

} // namespace qk
