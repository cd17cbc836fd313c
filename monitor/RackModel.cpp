#include "RackModel.h"

namespace monitor {

QVariant RackModel::valueOf(const std::optional<int> &value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace monitor
