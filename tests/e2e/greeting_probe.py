"""Starting the program for a service that greets each client first, and making sure that the
greeting on its port is really the program's: ports are picked free a moment before the program
binds them, and on a busy machine another process may take one in between."""

import socket


def greets(port, greeting, limit=5.0):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=limit) as s:
            data = b""
            while len(data) < len(greeting):
                chunk = s.recv(len(greeting) - len(data))
                if not chunk:
                    break
                data += chunk
            return data == greeting
    except OSError:
        return False


def start_greeting(qorvane, service, greeting, attempts=3, **options):
    """qorvane(services=(service,), **options), started again on fresh ports (at most attempts
    times) while something other than the program answers on the service's port."""
    for _ in range(attempts):
        proxy = qorvane(services=(service,), **options)
        if greets(proxy.port(service), greeting):
            return proxy
        proxy.stop(check=False)
    raise AssertionError(f"{service} never greeted with {greeting!r}:\n{proxy.stderr_text()}")
