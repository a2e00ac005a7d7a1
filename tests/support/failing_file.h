// A file whose reads fail from a given byte on, as a failing disk does. The program's own fopen
// hands it out for one path and otherwise hands over to the C library; that works only where the
// library's functions can be replaced (glibc). Used by the tests and the fuzz target.
#pragma once

#include <cstddef>
#include <string>

namespace support {

// Whether fopen can be replaced here; when not, the failing file is never handed out.
bool failingFileSupported();
// From now on fopen of path gives a stream of bytes whose reads fail (EIO) from failFrom on.
void setFailingFile(std::string path, std::string bytes, std::size_t failFrom);
// From now on fopen of path gives a stream of bytes every other read of which a signal
// interrupts (EINTR), the others giving at most a few bytes; one that cannot seek is read as a
// pipe is.
void setInterruptedFile(std::string path, std::string bytes, bool seekable);
// Ends the above; gives how often the failing stream was closed since it was set.
int clearFailingFile();

}  // namespace support
