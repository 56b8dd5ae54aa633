// The one translation unit that compiles Asio's and Beast's own code (separate compilation), so
// the other files only include declarations and build faster.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
