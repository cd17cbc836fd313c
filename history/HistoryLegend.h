#pragma once

#include <QWidget>

namespace history {

// The row under the plot that says what its marks stand for: a sample of each, in the plot's
// own colours, beside its words, and a tooltip that says a little more.
class HistoryLegend : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryLegend(QWidget *parent = nullptr);
};

} // namespace history
