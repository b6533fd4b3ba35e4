#include "app/ProgramEntry.h"
#include "cloud/CloudWindows.h"
#include "encryption/EncryptionForms.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    // The cloud sign-in page shares the windows' graphics contexts; this must be said before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qk::registerCloudWindows();
    qk::RegisterEncryptionForms();
    return qk::ProgramMain(argc, argv);
}
