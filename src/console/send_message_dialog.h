// The Send Message dialog: a short message to a client machine or account.
#pragma once

class EngineLink;
class QString;
class QWidget;

// Opens the dialog with recipient preset (an address, a machine name or a user name); link
// carries the message to the engine (may be null: nothing is sent).
void RunSendMessageDialog(QWidget* parent, EngineLink* link, const QString& recipient);
