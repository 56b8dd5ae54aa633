#pragma once
// The standard streams, written to directly: one call per text, failures ignored
// (the windowed program may run without any standard stream).

#include <string_view>

namespace platform {

enum class StdStream { Output, Error };

// Called first at start. Makes every later write to a standard stream harmless, whatever the
// streams are: on Linux, a descriptor 0, 1 or 2 that is closed is opened on /dev/null (else the
// next file or socket the program opens would take that number and receive log lines), and SIGPIPE
// is ignored (a write to a pipe whose reader has gone then fails like any other, instead of
// ending the process). Windows needs neither.
void PrepareStdStreams();

// Writes all of `text` with as few system calls as the OS allows (one for any
// text of a log line's size); a failed write is dropped.
void WriteStd(StdStream stream, std::string_view text);

// True when the stream is an interactive terminal that shows colour escape sequences: a tty on
// Linux; on Windows a console whose virtual-terminal processing could be switched on (Windows 10
// and later; a Windows 7 console would print the sequences as text), or the pipe that a Unix-like
// shell (MSYS, Cygwin) uses as its terminal.
bool IsColourTerminal(StdStream stream);

}  // namespace platform
