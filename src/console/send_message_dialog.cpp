// The Send Message dialog: the recipient and at most 300 characters of text, handed to the
// engine, which shows the message to that client's next web request (and as a pop-up through
// Samba's client when the recipient is a machine name and smbclient is installed).
#include "console/send_message_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/console_icons.h"
#include "console/engine_link.h"
#include "console/send_message_text.h"
#include "console/ui_text.h"
#include "host/channel_messages.h"

namespace {

// Keeps the message within its limit while it is typed or pasted.
void KeepWithinLimit(QPlainTextEdit* edit) {
    const QString text = edit->toPlainText();
    const QString cut = CutMessage(text);
    if (cut == text) return;
    const QSignalBlocker block(edit);
    edit->setPlainText(cut);
    QTextCursor cursor = edit->textCursor();
    cursor.movePosition(QTextCursor::End);
    edit->setTextCursor(cursor);
}

}  // namespace

void RunSendMessageDialog(QWidget* parent, EngineLink* link, const QString& recipient) {
    QDialog dialog(parent);
    dialog.setObjectName("sendMessageDialog");
    dialog.setWindowTitle(Tr("Send Message"));
    dialog.setWindowIcon(ProgramIcon());
    auto* column = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    auto* to = new QLineEdit(recipient, &dialog);
    to->setObjectName("recipient");
    to->setMaxLength(static_cast<int>(kRecipientField - 1));
    auto* message = new QPlainTextEdit(&dialog);
    message->setObjectName("message");
    message->setTabChangesFocus(true);
    QObject::connect(message, &QPlainTextEdit::textChanged, message, [message] { KeepWithinLimit(message); });
    form->addRow(Tr("Client IP Address: "), to);
    form->addRow(Tr("Message: "), message);
    column->addLayout(form);
    auto* note =
        new QLabel(Tr("The message is shown once, as a page, in answer to the next web request of the "
                      "client through the proxy; a machine name also gets it as a pop-up when Samba's "
                      "smbclient is installed and the machine's messenger service answers."),
                   &dialog);
    note->setObjectName("note");
    note->setWordWrap(true);
    column->addWidget(note);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    column->addWidget(buttons);
    dialog.resize(420, 260);
    if (recipient.isEmpty())
        to->setFocus();
    else
        message->setFocus();
    if (dialog.exec() != QDialog::Accepted) return;

    const QString who = to->text().trimmed();
    const QString text = message->toPlainText();
    // Nothing to say or no one to say it to: the dialog just closes.
    if (who.isEmpty() || text.trimmed().isEmpty() || !link) return;
    const std::string payload =
        EncodeClientMessage(FitField(who, kRecipientField), FitField(text, kClientMessageField));
    link->Post([link, payload] { link->Request(kSendClientMessage, payload, false); });
}
