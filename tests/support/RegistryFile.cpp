/*
 * Seeds settings through the program's own Registry class, not raw SQLite.
 */
#include "tests/support/RegistryFile.h"

namespace qk::test {

void seedInteger(const QString& keyPath, const QString& name, int value) {
    Registry reg;
    reg.openKey(keyPath, true);
    reg.writeInteger(name, value);
}

} // namespace qk::test
