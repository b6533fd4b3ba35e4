/*
 * Construction records and replaces the three variables, and destruction writes the recorded state
 * back, so the change lasts as long as the object's scope.
 */
#pragma once
// Sets the POSIX locale variables for one test and puts the previous ones back afterwards.

#include <QByteArray>
#include <array>
#include <utility>

namespace qk::test {

class ScopedLocale {
public:
    // A null value, the default for the last two, removes the variable: ScopedLocale("C") leaves
    // LC_ALL as the only one of the three set.
    explicit ScopedLocale(const QByteArray& lcAll, const QByteArray& lcMessages = {}, const QByteArray& lang = {}) {
        const std::array<QByteArray, 3> values{lcAll, lcMessages, lang};
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            m_saved[i] = {qEnvironmentVariableIsSet(kNames[i]), qgetenv(kNames[i])};
            set(kNames[i], values[i]);
        }
    }
    ~ScopedLocale() {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            if (m_saved[i].first)
                qputenv(kNames[i], m_saved[i].second);
            else
                qunsetenv(kNames[i]);
        }
    }
    // A copy would restore the same saved state a second time.
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    static void set(const char* name, const QByteArray& value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    static constexpr std::array<const char*, 3> kNames{"LC_ALL", "LC_MESSAGES", "LANG"};
    // The flag tells a variable that was set but empty from one that was absent.
    std::array<std::pair<bool, QByteArray>, 3> m_saved;
};

} // namespace qk::test
