// The "nat:" option parser on any text: it either accepts the text, with a
// network, mask and gateway that agree, or refuses it with a message.
#include "sim_slirp.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    NAT_OPTIONS options;
    std::string error;
    if (nat_parse_options(text.c_str(), options, error)) {
        if (!error.empty() || (options.network & ~options.netmask) != 0) std::abort();
    } else if (error.empty() || error.back() != '\n') {
        std::abort();
    }
    return 0;
}
