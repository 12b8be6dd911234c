/*
 * Zeroes a string's bytes with explicit_bzero, which survives optimisation, then clears it.
 */
#include "lib/internal/SecretText.h"

#include <string.h>

namespace kralib_clients {

void wipeText(std::string& text)
{
    if (!text.empty())
        explicit_bzero(&text[0], text.size());
    text.clear();
}

} // namespace kralib_clients
