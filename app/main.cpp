/*
 * Registers the cloud windows and encryption forms, then runs the program.
 */
#include "app/ProgramEntry.h"
#include "cloud/CloudWindows.h"
#include "encryption/EncryptionForms.h"

int main(int argc, char** argv) {
    qk::registerCloudWindows();
    qk::RegisterEncryptionForms();
    return qk::ProgramMain(argc, argv);
}
