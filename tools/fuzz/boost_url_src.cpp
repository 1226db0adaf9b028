// Boost.URL built into the fuzz target itself (its single-file form), so that the URL
// parser's own code is instrumented and its branches count as coverage.
#include <boost/url/src.hpp>
