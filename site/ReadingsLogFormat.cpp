/*
 * Joins the shared column names with commas: time,kind,value,fan,threshold,rack, with no line end.
 */
#include "ReadingsLogFormat.h"

namespace site::logformat {

QByteArray header()
{
    QByteArray line;
    for (const char *column : columns) {
        if (!line.isEmpty())
            line += ',';
        line += column;
    }
    return line;
}

} // namespace site::logformat
