// A real engine for the console's tests: `qorvane -service` in a temporary program directory
// with its own runtime directory and ports chosen by the system; the test process is the
// console and reaches it over the real channel.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QWidget;

using IniSections = std::map<std::string, std::map<std::string, std::string>>;

class EngineFixture {
public:
    // Makes the program directory (language files and icons from the build), writes
    // Qorvane.ini, points this process's program and runtime directories at it.
    explicit EngineFixture(const IniSections& ini);
    ~EngineFixture() { Stop(); }

    // Starts the engine and waits (bounded) until its channel answers.
    bool Start();
    void Stop();
    const std::string& Home() const { return home_; }
    std::string IniPath() const { return home_ + "/Qorvane.ini"; }
    std::string ReadIni() const;
    // Where screenshots and other artefacts of the test are kept.
    QString ArtefactDir() const;

private:
    QTemporaryDir dir_;
    std::string home_, run_;
    std::unique_ptr<QProcess> engine_;
};

// The settings of an engine that serves only its HTTP proxy on httpPort to this machine, with
// the dial-up commands stubbed; tests add or change sections and keys before they start it.
IniSections HttpOnlyEngineIni(int httpPort);
// The whole file at path, bytes as they are (empty when it cannot be read).
std::string ReadWhole(const std::string& path);
// Keeps a picture of widget as dir/name (a test artefact); fails the test when it cannot.
void Save(QWidget* widget, const QString& dir, const QString& name);

// A port that was free a moment ago.
int FreePort();
// Whether something accepts TCP connections on 127.0.0.1:port.
bool Listens(int port);
// Waits up to limitMs, processing events, until predicate holds.
bool WaitFor(const std::function<bool()>& predicate, int limitMs = 10000);
// Runs handler on each modal dialog that opens until the returned guard is dropped.
class ModalHandler {
public:
    explicit ModalHandler(std::function<void(QWidget*)> handler);
    ~ModalHandler();

private:
    struct State;
    std::unique_ptr<State> state_;
};
