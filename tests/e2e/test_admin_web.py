"""Web administration of accounts: the exact answers with curl and raw sockets, the safe forms
(empty console password, cross-site POSTs, escaped store values), hostile heads and bodies, and a
real Chromium driven through the forms by the administrator and by an account holder, checking
the AccInfo.ini that the program wrote after every step."""

import base64
import os
import shutil
import socket
import subprocess
import time

import pytest

from qorvane_fixture import SOURCE_DIR, Account, scramble, wait_until

AUTH_FAILED = b"<Html><Body><H1> Unauthorized ...</H1></Body></Html>"
CHALLENGE = (b"HTTP/1.0 401 Unauthorized\r\nServer: Qorvane\r\n"
             b"WWW-Authenticate: Basic realm=\"Qorvane Authorization\"\r\n"
             b"Pragma: no-cache,no-store\r\nCache-control: no-cache,no-store\r\n\r\n")
REDIRECT = (b"HTTP/1.1 302 Found\r\nServer: Qorvane 6.6 \r\nPragma: no-cache,no-store\r\n"
            b"Cache-control: no-cache,no-store\r\nLocation: /account\r\n\r\n")
BYE = (b"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"\"\r\n"
       b"Pragma: no-cache,no-store\r\nCache-control: no-cache,no-store\r\n\r\n<h2>Bye!</h2>")
ADMIN_PW = "Adm1n pw"


def accounts():
    return [Account("alice", password="alice-pw"), Account("bob", password="bob-pw", max_conn=3),
            Account("nopass", password="", ip=("10.9.9.9", "10.9.9.9"))]


@pytest.fixture
def admin(qorvane, tmp_path):
    """Starts the program with the web administration; the templates come from data/web."""
    def start(password=ADMIN_PW, settings=None, users=None):
        home = tmp_path / "home"
        shutil.copytree(os.path.join(SOURCE_DIR, "data", "web"), home / "web")
        shutil.copytree(os.path.join(SOURCE_DIR, "data", "Language"), home / "Language")
        merged = {"System": {"Password": scramble(password)}}
        for section, keys in (settings or {}).items():
            merged.setdefault(section, {}).update(keys)
        return qorvane(services=("admin",), home=str(home), settings=merged,
                       accounts=users if users is not None else accounts())

    def restart(proxy):
        """Stops the program and starts it again on the files it wrote."""
        proxy.stop()
        return qorvane(services=("admin",), home=proxy.home, settings={"System": {"Password": scramble(ADMIN_PW)}})

    start.restart = restart
    return start


def exchange(port, data, shut_write=False, limit=15.0):
    """Sends data, then reads until the program closes the connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=limit) as s:
        s.sendall(data)
        if shut_write:
            try:
                s.shutdown(socket.SHUT_WR)
            except OSError:  # the program has answered and closed already
                pass
        chunks = []
        end = time.monotonic() + limit
        while time.monotonic() < end:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            chunks.append(chunk)
        return b"".join(chunks)


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def request(method, path, auth=None, body=b"", headers=()):
    lines = [f"{method} {path} HTTP/1.1", "Host: 127.0.0.1"]
    if auth:
        lines.append("Authorization: " + basic(*auth))
    if method == "POST":
        lines.append(f"Content-Length: {len(body)}")
    lines += list(headers)
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def curl(port, path="/account", *args):
    out = subprocess.run(["curl", "-s", "-i", "--max-time", "15", *args, f"http://127.0.0.1:{port}{path}"],
                         capture_output=True, timeout=30)
    return out.stdout


def read_ini(path):
    """{section: {key: value}} of a profile file as the program wrote it."""
    sections, current = {}, None
    with open(path, "rb") as f:
        for raw in f.read().decode("utf-8").splitlines():
            if raw.startswith("[") and raw.endswith("]"):
                current = sections.setdefault(raw[1:-1], {})
            elif "=" in raw and current is not None:
                key, value = raw.split("=", 1)
                current[key] = value
    return sections


def users(proxy):
    """UserName -> that account's keys, from the AccInfo.ini on disk."""
    ini = read_ini(os.path.join(proxy.home, "AccInfo.ini"))
    count = int(ini["System"]["UserCount"])
    result = {}
    for n in range(1, count + 1):
        keys = ini["User%03d" % n if n < 1000 else "User%d" % n]
        result[keys["UserName"]] = keys
    return result


def acc_bytes(proxy):
    with open(os.path.join(proxy.home, "AccInfo.ini"), "rb") as f:
        return f.read()


def split_answer(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


def test_login_routes_and_exact_answers(admin):
    proxy = admin()
    port = proxy.port("admin")
    # Without or with wrong credentials: the challenge and the AuthorityFailed body.
    assert curl(port) == CHALLENGE + AUTH_FAILED
    assert curl(port, "/account", "-u", "admin:wrong") == CHALLENGE + AUTH_FAILED
    assert curl(port, "/account", "-u", "alice:wrong") == CHALLENGE + AUTH_FAILED
    # An account with an empty password is no login to the administration.
    assert curl(port, "/account", "-u", "nopass:") == CHALLENGE + AUTH_FAILED
    assert curl(port, "/", "-u", f"admin:{ADMIN_PW}") == REDIRECT
    assert curl(port, "/", "-u", "ADMIN:" + ADMIN_PW) == REDIRECT

    head, body = split_answer(curl(port, "/account", "-u", f"admin:{ADMIN_PW}"))
    assert head == ("HTTP/1.0 200 OK\r\nServer: Qorvane\r\nPragma: no-cache,no-store\r\n"
                    f"Cache-control: no-cache,no-store\r\nConnection: close\r\nContent-length: {len(body)}\r\n"
                    "Content-type: text/html")
    assert all(name in body for name in (b">alice<", b">bob<", b">nopass<"))
    assert b"alice-pw" not in body and scramble("alice-pw").encode() not in body

    # Logout, and the paths and methods that get no answer at all.
    assert curl(port, "/account", "-u", f"admin:{ADMIN_PW}", "-d", "logout=1") == BYE
    for line in ("GET /account?x=1", "GET /../AccInfo.ini", "GET /account/../Qorvane.ini", "HEAD /account",
                 "PUT /account", "POST /", "GET /web/en_acclistadmin.htm"):
        method, path = line.split(" ", 1)
        assert exchange(port, request(method, path, auth=("admin", ADMIN_PW))) == b"", line


def test_an_account_holder_sees_and_changes_only_their_own_entry(admin):
    proxy = admin()
    port = proxy.port("admin")
    _, body = split_answer(curl(port, "/account", "-u", "alice:alice-pw"))
    assert b">alice<" in body and b">bob<" not in body
    assert b"3 accounts" in body  # the count is of the whole list
    before = acc_bytes(proxy)
    # Another account's entry, or anything but the own password: only the redirect.
    assert curl(port, "/account", "-u", "alice:alice-pw", "-d", "userid=bob&edit=1&password=x") == REDIRECT
    assert curl(port, "/account", "-u", "alice:alice-pw", "-d", "userid=bob&delete=1") == REDIRECT
    assert curl(port, "/account", "-u", "alice:alice-pw", "-d", "add=1&username=mallory") == REDIRECT
    assert curl(port, "/account", "-u", "alice:alice-pw",
                "-d", "changeadminpassword=1&adminpassword=x") == REDIRECT
    assert acc_bytes(proxy) == before
    assert curl(port, "/account", "-u", "alice:alice-pw", "-d", "userid=alice&edit=1&password=n3w") == REDIRECT
    assert users(proxy)["alice"]["Password"] == scramble("n3w")
    assert users(proxy)["alice"]["Enable"] == "1"
    assert curl(port, "/account", "-u", "alice:alice-pw") == CHALLENGE + AUTH_FAILED
    assert curl(port, "/account", "-u", "alice:n3w").startswith(b"HTTP/1.0 200 OK\r\n")


def test_an_empty_console_password_refuses_admin(admin):
    proxy = admin(password="")
    port = proxy.port("admin")
    for credentials in ("admin:", "admin:anything", "Admin:"):
        answer = curl(port, "/account", "-u", credentials)
        head, body = split_answer(answer)
        assert answer.startswith(CHALLENGE), credentials
        assert b"administrator password" in body and b"Set one" in body
    # Other logins go on as before, and the usual body comes back for them.
    assert curl(port, "/account", "-u", "bob:wrong") == CHALLENGE + AUTH_FAILED
    assert curl(port, "/account", "-u", "bob:bob-pw").startswith(b"HTTP/1.0 200 OK")


def test_the_console_password_changes_from_the_page(admin):
    proxy = admin()
    port = proxy.port("admin")
    assert curl(port, "/account", "-u", f"admin:{ADMIN_PW}",
                "-d", "changeadminpassword=1&adminpassword=next%20one") == REDIRECT
    ini = read_ini(os.path.join(proxy.home, "Qorvane.ini"))
    assert ini["System"]["Password"] == scramble("next one")
    assert curl(port, "/account", "-u", f"admin:{ADMIN_PW}") == CHALLENGE + AUTH_FAILED
    assert curl(port, "/account", "-u", "admin:next one").startswith(b"HTTP/1.0 200 OK")


def test_a_post_from_another_site_is_refused(admin):
    proxy = admin()
    port = proxy.port("admin")
    before = acc_bytes(proxy)
    auth = ("-u", f"admin:{ADMIN_PW}", "-d", "userid=bob&delete=1")
    for header in ("Origin: http://evil.example", "Referer: http://evil.example/form.html",
                   f"Origin: http://127.0.0.1:{port + 1 if port < 65535 else port - 1}", "Origin: null"):
        answer = curl(port, "/account", *auth, "-H", header)
        assert answer.startswith(b"HTTP/1.0 403 Forbidden\r\n"), header
        assert b"another site" in answer
    assert acc_bytes(proxy) == before
    assert curl(port, "/account", *auth, "-H", f"Origin: http://127.0.0.1:{port}",
                "-H", f"Referer: http://127.0.0.1:{port}/account") == REDIRECT
    assert "bob" not in users(proxy)
    # Neither header (curl's own requests): accepted.
    assert curl(port, "/account", "-u", f"admin:{ADMIN_PW}", "-d", "userid=alice&delete=1") == REDIRECT
    assert set(users(proxy)) == {"nopass"}


def test_fields_are_decoded_and_store_values_are_escaped(admin):
    proxy = admin()
    port = proxy.port("admin")
    # %20 and %2C, "+" as a space, an escaped plus, and a character reference (percent-encoded, as
    # a browser sends it) for the letter A and for a Chinese character.
    body = ("add=1&username=x%20y%2Cz+w%2B%26%2365%3B%26%2320013%3B&password=p%2Bq&enable=1"
            "&connection=2&bandwidth=-1&ipaddress=192.168.5.1-192.168.5.20")
    assert curl(port, "/account", "-u", f"admin:{ADMIN_PW}", "--data-binary", body) == REDIRECT
    name = "x y,z w+A\u4e2d"
    entry = users(proxy)[name]
    assert entry["Password"] == scramble("p+q")
    assert (entry["IPAddressLow"], entry["IPAddressHigh"]) == ("192.168.5.1", "192.168.5.20")
    assert entry["MaxConn"] == "2"
    _, page = split_answer(curl(port, "/account", "-u", f"admin:{ADMIN_PW}"))
    assert name.encode() in page and b"192.168.5.1-192.168.5.20" in page

    # A name with markup, as a hand-edited file or the console may hold it, is shown as text.
    evil = '<script>alert(1)</script>"x'
    assert curl(port, "/account", "-u", f"admin:{ADMIN_PW}", "--data-urlencode", f"username={evil}",
                "-d", "add=1&connection=-1&bandwidth=-1") == REDIRECT
    assert evil in users(proxy)
    _, page = split_answer(curl(port, "/account", "-u", f"admin:{ADMIN_PW}"))
    assert b"<script>" not in page
    assert b"&lt;script&gt;alert(1)&lt;/script&gt;&quot;x" in page

    # What the page wrote, the program reads back as it was.
    again = admin.restart(proxy)
    _, reloaded = split_answer(curl(again.port("admin"), "/account", "-u", f"admin:{ADMIN_PW}"))
    assert reloaded.count(b"<tbody") == 5
    assert name.encode() in reloaded and b"&lt;script&gt;alert(1)&lt;/script&gt;&quot;x" in reloaded


def test_chinese_templates(admin):
    proxy = admin(settings={"System": {"Language": "ChineseGB"}})
    _, page = split_answer(curl(proxy.port("admin"), "/account", "-u", f"admin:{ADMIN_PW}"))
    assert 'lang="zh-CN"'.encode() in page and "账号".encode() in page
    _, page = split_answer(curl(proxy.port("admin"), "/account", "-u", "bob:bob-pw"))
    assert "我的账号".encode() in page
    # The sentences of a refused change come from the language file.
    answer = curl(proxy.port("admin"), "/account", "-u", f"admin:{ADMIN_PW}",
                  "-d", "userid=bob&edit=1&disabledate=soon")
    assert answer.startswith(b"HTTP/1.0 400 Bad Request\r\n")
    assert "字段“disabledate”的值不是日期（YYYY-MM-DD）。".encode() in answer


BAD_FIELDS = [
    "username=" + "u" * 257, "password=" + "p" * 49, "macaddress=0011223344556677", "connection=lots",
    "bandwidth=-7", "disabledate=2030-13-01", "disabledate=soon", "disabletime=25:00:00&disabledate=2030-01-01",
    "ipaddress=10.0.0", "ipaddress=ten.0.0.1", "username=a%0D%0AIsGroup%3D1", "username=nopass",
]


def test_hostile_heads_bodies_and_fields(admin):
    proxy = admin()
    port = proxy.port("admin")
    auth = ("admin", ADMIN_PW)
    before = acc_bytes(proxy)

    # A head of too many lines, or one line of 8,000 octets: closed, or the usual answers.
    many = "GET /account HTTP/1.1\r\n" + "X-Filler: 1\r\n" * 120 + "\r\n"
    assert exchange(port, many.encode()) == b""
    long_line = request("GET", "/account", headers=["X-Long: " + "a" * 8000])
    assert exchange(port, long_line) == CHALLENGE + AUTH_FAILED
    assert exchange(port, b"GET /" + b"a" * 8000 + b" HTTP/1.1\r\n\r\n") in (b"", CHALLENGE + AUTH_FAILED)
    # Authorization values that are not base64 or hold no colon.
    for value in ("Basic %%%%", "Basic " + base64.b64encode(b"admin").decode(), "Basic", "Negotiate abc"):
        data = f"GET /account HTTP/1.1\r\nAuthorization: {value}\r\n\r\n".encode()
        assert exchange(port, data) == CHALLENGE + AUTH_FAILED, value

    # Content-Length negative: no body is read; huge or longer than what is sent: the connection
    # ends when the client stops sending, without an answer or a change.
    post = request("POST", "/account", auth=auth, body=b"").replace(b"Content-Length: 0", b"Content-Length: -5")
    assert exchange(port, post + b"userid=bob&delete=1", shut_write=True) == REDIRECT
    huge = request("POST", "/account", auth=auth).replace(b"Content-Length: 0", b"Content-Length: 99999999999999")
    assert exchange(port, huge + b"userid=bob&delete=1", shut_write=True) == b""
    short = request("POST", "/account", auth=auth).replace(b"Content-Length: 0", b"Content-Length: 500")
    assert exchange(port, short + b"userid=bob&delete=1", shut_write=True) == b""
    assert acc_bytes(proxy) == before

    # A body of 10,000 octets: the first 4,096 are the form.
    padding = b"&pad=" + b"x" * 9000
    body = b"userid=bob&delete=1" + padding
    assert exchange(port, request("POST", "/account", auth=auth, body=body)) == REDIRECT
    assert "bob" not in users(proxy)
    late = b"pad=" + b"x" * 4100 + b"&userid=alice&delete=1"
    assert exchange(port, request("POST", "/account", auth=auth, body=late)) == REDIRECT
    assert "alice" in users(proxy)

    # Field values over their limits or of the wrong form: a clear error, nothing written.
    before = acc_bytes(proxy)
    for fields in BAD_FIELDS + ["add=1&username=", "add=1&username=ALICE"]:
        body = ("userid=alice&edit=1&enable=1&" + fields).encode()
        answer = exchange(port, request("POST", "/account", auth=auth, body=body))
        assert answer.startswith(b"HTTP/1.0 400 Bad Request\r\n"), fields
        assert b"href=\"/account\"" in answer
    assert acc_bytes(proxy) == before
    # What was written stays readable: the program reloads it on a restart with the same accounts.
    assert set(users(proxy)) == {"alice", "nopass"}


def test_two_administrators_editing_at_once_keep_a_readable_file(admin):
    """Edits that overlap: each request hands back its whole copy, so the later save wins, and
    the file always holds a whole list."""
    proxy = admin()
    port = proxy.port("admin")
    import concurrent.futures

    def add(i):
        body = f"add=1&username=user{i}&enable=1&connection=-1&bandwidth=-1".encode()
        return exchange(port, request("POST", "/account", auth=("admin", ADMIN_PW), body=body))

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        answers = list(pool.map(add, range(24)))
    assert all(a == REDIRECT for a in answers)
    names = set(users(proxy))
    assert {"alice", "bob", "nopass"} <= names
    assert len(names) >= 4
    # The list in memory is the one on disk.
    _, page = split_answer(curl(port, "/account", "-u", f"admin:{ADMIN_PW}"))
    assert f"{len(names)} accounts".encode() in page


# --- a real browser ---

def chromium_driver(tmp_path):
    webdriver = pytest.importorskip("selenium.webdriver")
    if shutil.which("chromium") is None or not os.path.exists("/usr/bin/chromedriver"):
        pytest.skip("chromium and chromium-driver are not installed")
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    options = Options()
    options.binary_location = shutil.which("chromium")
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={tmp_path / 'profile'}",
                 "--window-size=1280,1000"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    service = Service("/usr/bin/chromedriver", log_output=str(tmp_path / "chromedriver.log"))
    return webdriver.Chrome(service=service, options=options)


def log_in(driver, user, password):
    """Basic credentials on every request of the browser, as a login dialog would give them."""
    driver.execute_cdp_cmd("Network.enable", {})
    driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Authorization": basic(user, password)}})


def rows(driver):
    from selenium.webdriver.common.by import By
    return [row.find_element(By.CSS_SELECTOR, "td b").text
            for row in driver.find_elements(By.CSS_SELECTOR, "tbody.account tr.figures")]


def submit(driver, button):
    """Presses a form's button and waits until the answer (the list page again) has loaded: the
    old document carries a mark of the test's own, the new one does not."""
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.support.ui import WebDriverWait
    driver.execute_script("window.qorvaneOldPage = true")
    button.click()
    WebDriverWait(driver, 15, ignored_exceptions=(WebDriverException,)).until(
        lambda d: d.execute_script("return !window.qorvaneOldPage && document.readyState === 'complete'"))


def test_a_browser_manages_accounts(admin, tmp_path):
    from_module = pytest.importorskip("selenium.webdriver.common.by")
    By = from_module.By
    driver = chromium_driver(tmp_path)
    proxy = admin()
    url = f"http://127.0.0.1:{proxy.port('admin')}/"
    try:
        driver.set_page_load_timeout(30)
        log_in(driver, "admin", ADMIN_PW)
        driver.get(url)  # "/" sends the browser on to the list
        assert driver.current_url.endswith("/account")
        assert rows(driver) == ["alice", "bob", "nopass"]

        # Add an account through the form at the end of the page.
        add = driver.find_element(By.XPATH, "//form[.//button[@name='add']]")
        add.find_element(By.NAME, "username").send_keys("carol")
        add.find_element(By.NAME, "password").send_keys("carol pw")
        add.find_element(By.NAME, "ipaddress").send_keys("10.1.1.1-10.1.1.50")
        add.find_element(By.NAME, "usepassword").click()
        connection = add.find_element(By.NAME, "connection")
        connection.clear()
        connection.send_keys("7")
        submit(driver, add.find_element(By.NAME, "add"))
        assert rows(driver) == ["alice", "bob", "nopass", "carol"]
        carol = users(proxy)["carol"]
        assert carol["Password"] == scramble("carol pw")
        assert (carol["IPAddressLow"], carol["IPAddressHigh"]) == ("10.1.1.1", "10.1.1.50")
        assert (carol["MaxConn"], carol["Enable"], carol["EnableUserPassword"]) == ("7", "1", "1")

        # Edit bob: clear the Enable box, change the bandwidth.
        bob = driver.find_elements(By.CSS_SELECTOR, "tbody.account")[1]
        bob.find_element(By.TAG_NAME, "summary").click()
        edit = bob.find_element(By.XPATH, ".//form[.//button[@name='edit']]")
        enable = edit.find_element(By.NAME, "enable")
        assert enable.is_selected()
        enable.click()
        bandwidth = edit.find_element(By.NAME, "bandwidth")
        bandwidth.clear()
        bandwidth.send_keys("20000")
        submit(driver, edit.find_element(By.NAME, "edit"))
        entry = users(proxy)["bob"]
        assert (entry["Enable"], entry["BandWidth"], entry["MaxConn"]) == ("0", "20000", "3")
        assert entry["Password"] == scramble("bob-pw")  # the empty password box keeps it
        assert rows(driver) == ["alice", "bob", "nopass", "carol"]

        # Delete nopass: the confirmation box must be ticked first.
        victim = driver.find_elements(By.CSS_SELECTOR, "tbody.account")[2]
        victim.find_element(By.TAG_NAME, "summary").click()
        form = victim.find_element(By.XPATH, ".//form[.//button[@name='delete']]")
        form.find_element(By.NAME, "delete").click()  # refused by the browser: not confirmed
        time.sleep(0.5)
        assert "nopass" in users(proxy)
        form.find_element(By.NAME, "confirm").click()
        submit(driver, form.find_element(By.NAME, "delete"))
        assert set(users(proxy)) == {"alice", "bob", "carol"}
        assert rows(driver) == ["alice", "bob", "carol"]
        driver.save_screenshot(str(tmp_path / "admin-list.png"))
        assert (tmp_path / "admin-list.png").stat().st_size > 1000

        # An account holder: their own row only, and a new password through the form.
        log_in(driver, "alice", "alice-pw")
        driver.get(url + "account")
        assert rows(driver) == ["alice"]
        form = driver.find_element(By.XPATH, "//form[.//button[@name='edit']]")
        form.find_element(By.NAME, "password").send_keys("alice new")
        submit(driver, form.find_element(By.NAME, "edit"))
        assert users(proxy)["alice"]["Password"] == scramble("alice new")
        assert users(proxy)["alice"]["Enable"] == "1"
        log_in(driver, "alice", "alice new")
        driver.get(url + "account")
        assert rows(driver) == ["alice"]
        driver.set_window_size(390, 844)  # a phone's width: the table turns into cards
        driver.save_screenshot(str(tmp_path / "user-phone.png"))
    finally:
        driver.quit()
