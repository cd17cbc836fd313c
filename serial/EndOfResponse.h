#pragma once

#include <QByteArray>

namespace serial {

// Decodes an end-of-response marker written in the "#" notation: literal characters, then
// "#" codes (decimal or hexadecimal integer texts) each giving one byte, its low 8 bits. "OK"
// followed by "#13" gives O, K and byte 13. A code that does not convert, an empty one
// between two "#" included ("##"), makes the whole text the marker as it stands; an empty
// code at the end gives nothing, so a lone "#" is an empty marker.
QByteArray decodeEndOfResponse(const QByteArray &text);

} // namespace serial
