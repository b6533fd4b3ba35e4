#pragma once
// File modes that hold for this test process as they do for an ordinary user: run as root (as CI does), the
// process gives up the capabilities that let root read and enter anything, so a file or folder with mode 000 is
// really unreadable, for the program's own walk and for the 7zz it starts. Call it before the test starts any
// thread: capabilities belong to each thread, and new threads and children take them from their creator.

namespace qk::test {

// True when a file of mode 000 cannot be opened now.
bool honourFileModes();

} // namespace qk::test
