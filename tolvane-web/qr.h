// The page's URL as a QR code on a terminal (libqrencode), so a phone opens it
// through its camera: two modules a character cell, black on white whatever
// the terminal's own colours, with the quiet zone the standard asks for.
#pragma once
#include <string>

namespace web {

// The code as terminal text (SGR colours, UTF-8 half blocks), "" when the text
// cannot be encoded.
std::string qr_terminal(const std::string& text);

}  // namespace web
