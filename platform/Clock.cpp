/*
 * Gives the current time from the system clock or from a replacement source, with g_mutex guarding
 * the replacement.
 */
#include "platform/Clock.h"

#include <QDateTime>
#include <ctime>
#include <mutex>

namespace qk::Clock {

namespace {
std::mutex g_mutex;
std::function<TDateTime()> g_source;
} // namespace

TDateTime Now() {
    {
        // The source runs under this lock, so it must not call Now or setSource itself: std::mutex
        // is not recursive.
        std::lock_guard lock(g_mutex);
        if (g_source)
            return g_source();
    }
    return toDateTime(QDateTime::currentDateTime());
}

void setSource(std::function<TDateTime()> source) {
    std::lock_guard lock(g_mutex);
    g_source = std::move(source);
}

void fixTimeZone() {
    if (qEnvironmentVariableIsSet("TZ"))
        return;
    qputenv("TZ", ":/etc/localtime");
    ::tzset();
}

} // namespace qk::Clock
