// Format elements built by hand, for tests of the column storage and the outputs.
#pragma once

#include "pelmora/pelmora.h"

namespace support {

inline pelmora::FieldSpec field(pelmora::FieldType type, int width = -1, bool skip = false) {
    pelmora::FieldSpec element;
    element.type = type;
    element.width = width;
    element.skip = skip;
    return element;
}

}  // namespace support
