"""Real mail peers for the POP3 and SMTP tests, all on 127.0.0.1 with ports chosen by the system:
dovecot (POP3, optionally with STLS), aiosmtpd (SMTP AUTH LOGIN, optionally with STARTTLS), a
dnslib block-list server, and a certificate authority made for the test with openssl.
Run under /usr/bin/python3 (aiosmtpd and dnslib are Debian packages)."""

import os
import shutil
import subprocess
import tempfile
import threading
import time

from qorvane_fixture import ProcessPeer, free_port, wait_port

# dovecot refuses mail users with UID 0; the mail store belongs to nobody.
MAIL_UID = 65534


class TestCa:
    """A CA and one server certificate for 127.0.0.1 (IP and DNS "localhost" names), made in
    directory; `other` makes a second, unrelated CA whose server certificate does not verify."""

    def __init__(self, directory, name="ca"):
        self.dir = directory
        self.ca = os.path.join(directory, f"{name}.pem")
        self.cert = os.path.join(directory, f"{name}-server.pem")
        self.key = os.path.join(directory, f"{name}-server.key")
        ca_key = os.path.join(directory, f"{name}.key")
        csr = os.path.join(directory, f"{name}-server.csr")
        ext = os.path.join(directory, f"{name}-ext.cnf")
        with open(ext, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")
        run = lambda *argv: subprocess.run(argv, check=True, capture_output=True)
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", self.ca,
            "-days", "2", "-subj", f"/CN=Test {name}")
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", csr,
            "-subj", "/CN=127.0.0.1")
        run("openssl", "x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", ca_key, "-CAcreateserial",
            "-out", self.cert, "-days", "2", "-extfile", ext)
        os.chmod(self.key, 0o644)


class Dovecot:
    """dovecot serving POP3 for the users {name: password}; messages: {name: [bytes, ...]}. With
    tls (a TestCa) it offers STLS with the CA's server certificate. Its files live in a directory
    of its own that its unprivileged processes can enter, removed by stop()."""

    def __init__(self, users, messages=None, tls=None):
        self.dir = directory = tempfile.mkdtemp(prefix="qorvane-dovecot-")
        os.chmod(directory, 0o755)
        self.port = free_port()
        run_dir = os.path.join(directory, "run")
        os.makedirs(run_dir)
        with open(os.path.join(directory, "passwd"), "w") as f:
            for name, password in users.items():
                home = os.path.join(directory, "mail", name)
                for sub in ("cur", "new", "tmp"):
                    os.makedirs(os.path.join(home, "Maildir", sub))
                for i, body in enumerate((messages or {}).get(name, []), 1):
                    with open(os.path.join(home, "Maildir", "cur", f"{1000 + i}.test:2,"), "wb") as m:
                        m.write(body)
                f.write(f"{name}:{{PLAIN}}{password}:{MAIL_UID}:{MAIL_UID}::{home}\n")
        for root, dirs, files in os.walk(os.path.join(directory, "mail")):
            for entry in dirs + files:
                os.chown(os.path.join(root, entry), MAIL_UID, MAIL_UID)
        ssl = "no"
        if tls:
            ssl = f"yes\nssl_cert = <{tls.cert}\nssl_key = <{tls.key}"
        conf = os.path.join(directory, "dovecot.conf")
        with open(conf, "w") as f:
            f.write(f"""protocols = pop3
listen = 127.0.0.1
base_dir = {run_dir}
state_dir = {run_dir}
log_path = {directory}/dovecot.log
ssl = {ssl}
disable_plaintext_auth = no
auth_mechanisms = plain login
first_valid_uid = {MAIL_UID}
mail_location = maildir:~/Maildir
default_internal_user = dovecot
default_login_user = dovenull
passdb {{
  driver = passwd-file
  args = {directory}/passwd
}}
userdb {{
  driver = passwd-file
  args = {directory}/passwd
}}
service pop3-login {{
  chroot =
  inet_listener pop3 {{
    port = {self.port}
  }}
  inet_listener pop3s {{
    port = 0
  }}
}}
service anvil {{
  chroot =
}}
""")
        self.peer = ProcessPeer([shutil.which("dovecot") or "/usr/sbin/dovecot", "-F", "-c", conf])
        if not wait_port(self.port, 10, self.peer.proc):
            self.stop()
            raise AssertionError("dovecot did not start:\n" + self.log())

    def log(self):
        try:
            with open(os.path.join(self.dir, "dovecot.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return self.peer.output()

    def stop(self):
        self.peer.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class BlockListDns:
    """A dnslib server on 127.0.0.1 (UDP, system-chosen port) answering block-list queries: for
    each listed (address, zone, text) the name d.c.b.a.zone has A 127.0.0.2 and TXT text; `answers`
    may add {name: (a_address, txt or None)} for other shapes. Every query name is recorded."""

    def __init__(self, listed=(), answers=None):
        from dnslib import QTYPE, RR, A, TXT
        from dnslib.server import BaseResolver, DNSServer

        self.queries = []
        table = dict(answers or {})
        for address, zone, text in listed:
            name = ".".join(reversed(address.split("."))) + "." + zone
            table[name] = ("127.0.0.2", text)
        peer = self

        class Resolver(BaseResolver):
            def resolve(self, request, handler):
                reply = request.reply()
                name = str(request.q.qname).rstrip(".")
                peer.queries.append((name, QTYPE[request.q.qtype]))
                entry = table.get(name)
                if entry:
                    a, txt = entry
                    if request.q.qtype == QTYPE.A and a:
                        reply.add_answer(RR(request.q.qname, QTYPE.A, rdata=A(a), ttl=0))
                    if request.q.qtype == QTYPE.TXT and txt is not None:
                        reply.add_answer(RR(request.q.qname, QTYPE.TXT, rdata=TXT(txt), ttl=0))
                else:
                    reply.header.rcode = 3  # NXDOMAIN
                return reply

        class QuietLogger:
            def __getattr__(self, name):
                return lambda *args: None

        self.port = free_port()
        self._server = DNSServer(Resolver(), port=self.port, address="127.0.0.1", logger=QuietLogger())
        self._server.start_thread()

    def address(self):
        return f"127.0.0.1:{self.port}"

    def stop(self):
        self._server.stop()


class SmtpServer:
    """aiosmtpd with AUTH LOGIN for the users {name: password}; the messages it accepts are in
    `messages` as (envelope sender, recipients, content bytes). With tls (a TestCa) it offers
    STARTTLS; `secured` records for each message whether its session ran over TLS. Authentication
    is required before MAIL unless auth_required is false. Its AUTH LOGIN prompts are the common
    "Username:" and "Password:" unless own_prompts keeps aiosmtpd's "User Name" first prompt."""

    def __init__(self, users, tls=None, own_prompts=False, auth_required=True):
        import ssl
        from aiosmtpd.controller import Controller
        from aiosmtpd.smtp import AuthResult, LoginPassword

        self.messages = []
        self.secured = []
        self.logins = []
        server = self

        class Handler:
            async def handle_DATA(self, srv, session, envelope):
                server.messages.append((envelope.mail_from, list(envelope.rcpt_tos), envelope.original_content))
                server.secured.append(session.ssl is not None)
                return "250 Message accepted"

        def authenticator(srv, session, envelope, mechanism, auth_data):
            if not isinstance(auth_data, LoginPassword):
                return AuthResult(success=False, handled=False)
            name, password = auth_data.login.decode(), auth_data.password.decode()
            server.logins.append((mechanism, name))
            # handled=False: aiosmtpd sends its own 535 reply for a refusal.
            return AuthResult(success=users.get(name) == password, handled=False)

        class PromptingController(Controller):
            def factory(self):
                smtp = super().factory()
                if not own_prompts:
                    smtp.AuthLoginUsernameChallenge = "Username:"
                    smtp.AuthLoginPasswordChallenge = "Password:"
                return smtp

        context = None
        if tls:
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(tls.cert, tls.key)
        self.port = free_port()
        self._controller = PromptingController(Handler(), hostname="127.0.0.1", port=self.port, authenticator=authenticator,
                                      auth_required=auth_required, auth_require_tls=False, tls_context=context,
                                      require_starttls=False, decode_data=False)
        self._controller.start()

    def stop(self):
        self._controller.stop()
