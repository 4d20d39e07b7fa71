// The compiled parts of Asio and Beast, once for the whole library (the other
// files only see their declarations, which keeps them quicker to build).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
