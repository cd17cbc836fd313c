/*
 * Links fanChanged to fanDecided by default, and keeps the connection handle so that
 * decideFanApart() can cut just that link.
 */
#include "RackModel.h"

namespace monitor {

RackModel::RackModel(QObject *parent)
    : QObject(parent)
    , m_fanDecidedAsShown(connect(this, &RackModel::fanChanged, this, &RackModel::fanDecided))
{}

void RackModel::decideFanApart()
{
    disconnect(m_fanDecidedAsShown);
}

QVariant RackModel::valueOf(const std::optional<int> &value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace monitor
