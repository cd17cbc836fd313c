/*
 * Keeps a line edit and the service's threshold in step, both ways. The pause timer, the edit's
 * editingFinished signal and the arrows all lead to commit, which converts the text and sends a
 * request; the service's answers and changes come back as signals that can rewrite the edit.
 * m_committed ties the two directions together: it holds the last text handled, so commit does
 * nothing for a text it has already dealt with or the service supplied.
 */
#include "AttachedThresholdBox.h"

#include "attach/AttachedRack.h"
#include "gui/widgets/UpDownStepper.h"
#include "platform/Dispatch.h"
#include "platform/StrToInt.h"

#include <QLineEdit>
#include <stdexcept>

const QString AttachedThresholdBox::watchOnlyTip =
    QStringLiteral("This window only watches: only root and the members of rack-operator "
                   "may set the threshold.");
const QString AttachedThresholdBox::serviceGoneTip =
    QStringLiteral("The service is not there: the threshold can be set once it is back.");

namespace {

// A refusal in the box the exception report uses.
class Refusal : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace

AttachedThresholdBox::AttachedThresholdBox(QLineEdit &edit, gui::UpDownStepper &arrows,
                                           attach::AttachedRack &rack, QObject *parent)
    : QObject(parent)
    , m_edit(edit)
    , m_arrows(arrows)
    , m_rack(rack)
{
    m_pause.setSingleShot(true);
    m_pause.setInterval(pauseMs);
    connect(&m_pause, &QTimer::timeout, this, &AttachedThresholdBox::commit);
    // textEdited comes from the user's edits, not from setText, so showing the service's value
    // does not start the pause. A further edit restarts it.
    connect(&m_edit, &QLineEdit::textEdited, this, [this] { m_pause.start(); });
    connect(&m_edit, &QLineEdit::editingFinished, this, &AttachedThresholdBox::commit);
    connect(&m_arrows, &gui::UpDownStepper::stepped, this, &AttachedThresholdBox::commit);

    using attach::AttachedRack;
    connect(&m_rack, &AttachedRack::helloReceived, this, &AttachedThresholdBox::showRights);
    connect(&m_rack, &AttachedRack::sourceChanged, this, &AttachedThresholdBox::showRights);
    connect(&m_rack, &AttachedRack::thresholdChanged, this, [this] {
        if (!typing())
            showServiceValue();
    });
    connect(&m_rack, &AttachedRack::thresholdAccepted, this, [this] {
        // "$3C" becomes "60" even when 60 was the threshold already.
        if (!typing() && m_edit.text() == m_committed)
            showServiceValue();
    });
    connect(&m_rack, &AttachedRack::thresholdRefused, this, [this](int, const QString &message) {
        showServiceValue();
        platform::reportException(Refusal(message.toStdString()));
    });
    showRights();
}

// Focus alone is not typing: setText and a successful commit clear the modified flag.
bool AttachedThresholdBox::typing() const
{
    return m_edit.hasFocus() && m_edit.isModified();
}

void AttachedThresholdBox::showRights()
{
    const bool present = m_rack.attached();
    const bool may = present && m_rack.mayControlThreshold();
    m_edit.setReadOnly(!may);
    m_arrows.setEnabled(may);
    const QString tip = may ? QString() : present ? watchOnlyTip : serviceGoneTip;
    m_edit.setToolTip(tip);
    m_arrows.setToolTip(tip);
    // A text still waiting for its pause is dropped when the right to set it goes.
    if (!may)
        m_pause.stop();
}

void AttachedThresholdBox::showServiceValue()
{
    m_pause.stop();
    const auto value = m_rack.threshold();
    if (!value)
        return;
    // Counts as committed, so a later focus loss finds the text unchanged and asks nothing of the
    // service.
    m_committed = QString::number(*value);
    m_edit.setText(m_committed);
    // From its start: a longer text typed before leaves the narrow edit scrolled.
    m_edit.home(false);
    m_arrows.followValue(*value);
}

void AttachedThresholdBox::commit()
{
    m_pause.stop();
    if (m_edit.isReadOnly())
        return;
    const QString text = m_edit.text();
    if (text == m_committed)
        return;
    // Set before the conversion, so a text such as "6x" is reported at the pause and not again
    // when the edit loses the focus.
    m_committed = text;
    int value = 0;
    try {
        value = platform::strToInt(text);
    } catch (const platform::EConvertError &error) {
        platform::reportException(error);
        return;
    }
    // Cleared before the request so that typing is false when the answer arrives and the edit can
    // take the service's value.
    m_edit.setModified(false);
    m_rack.requestThreshold(value);
}
