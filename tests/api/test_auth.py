"""Sign-in, renewal and the token rules, against the running server."""
import base64
import hashlib
import hmac
import json
import time

import requests

from conftest import ADMIN_PASSWORD, decode_segment, token_payload


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def test_sign_in_token_shape_and_claims(server):
    token = server.sign_in()
    header, payload, sig = token.split(".")
    assert "=" not in token
    assert decode_segment(header) == b'{"alg":"HS256","typ":"JWT"}'
    claims = token_payload(token)
    assert list(claims) == ["ID", "username", "password", "admin", "filesystem", "rules", "css", "locale",
                            "lockPassword", "allowNew", "allowEdit", "allowCommands", "allowPublish",
                            "commands", "viewMode", "exp", "iss"]
    assert claims["username"] == "admin"
    assert claims["password"] == ""
    assert claims["admin"] is True
    assert claims["iss"] == "Vantry"
    assert abs(claims["exp"] - (time.time() + 86400)) < 60
    assert len(decode_segment(sig)) == 32


def test_sign_in_failures(server):
    for body in [b"", b"null", b"[1]", b"{not json", json.dumps({"username": "admin", "password": "wrong"}).encode(),
                 json.dumps({"username": "nobody", "password": ADMIN_PASSWORD}).encode(),
                 json.dumps({"username": "admin", "password": 1}).encode()]:
        r = requests.post(server.url("/api/auth/get"), data=body)
        assert r.status_code == 403, body
        assert r.text == "Forbidden\n"


def test_a_password_with_nul_never_verifies(server, make_user):
    make_user("ann", "abc")
    for username, password in [("ann", "abc\u0000x"), ("admin", ADMIN_PASSWORD + "\u0000x"),
                               ("admin", "\u0000")]:
        r = requests.post(server.url("/api/auth/get"),
                          json={"username": username, "password": password})
        assert r.status_code == 403, (username, password)
    server.sign_in("ann", "abc")


def test_token_from_header_or_cookie(server):
    token = server.sign_in()
    url = server.url("/api/resource/")
    cases = [
        ({"Authorization": "Bearer " + token}, {}, 200),
        ({"Authorization": "bearer " + token}, {}, 200),
        ({"Authorization": token}, {}, 200),
        ({}, {"auth": token}, 200),
        # A header that is no token (one or three dots) gives way to the cookie.
        ({"Authorization": "Bearer a.b"}, {"auth": token}, 200),
        ({"Authorization": token + ".x"}, {"auth": token}, 200),
        ({"Authorization": "Bearer a.b"}, {}, 403),
        ({"Authorization": "Bearer x.y.z"}, {"auth": token}, 403),
        ({}, {}, 403),
    ]
    for headers, cookies, want in cases:
        assert requests.get(url, headers=headers, cookies=cookies).status_code == want, (headers, cookies)


def test_forged_and_expired_tokens(server):
    token = server.sign_in()
    header, payload, sig = token.split(".")
    claims = token_payload(token)
    # Correct signatures need the key, which never leaves the server: every forgery fails.
    forged = [
        b64(b'{"alg":"none","typ":"JWT"}') + "." + payload + ".",
        b64(b'{"alg":"HS512","typ":"JWT"}') + "." + payload + "." + sig,
        header + "." + b64(json.dumps({**claims, "ID": 2}).encode()) + "." + sig,
        header + "." + payload + "." + sig[:-3] + ("AAA" if not sig.endswith("AAA") else "BBB"),
        header + "." + b64(json.dumps({**claims, "exp": int(time.time()) - 10}).encode()) + "." + sig,
        header + "." + payload,
    ]
    for t in forged:
        assert requests.get(server.url("/api/resource/"), headers={"Authorization": t}).status_code == 403, t
        assert requests.get(server.url("/api/auth/renew"), headers={"Authorization": t}).status_code == 403


def test_hs512_with_a_guessed_key_is_refused(server):
    token = server.sign_in()
    claims = token_payload(token)
    header = b64(b'{"alg":"HS512","typ":"JWT"}')
    body = b64(json.dumps(claims).encode())
    sig = b64(hmac.new(b"guess", (header + "." + body).encode(), hashlib.sha512).digest())
    assert requests.get(server.url("/api/resource/"),
                        headers={"Authorization": header + "." + body + "." + sig}).status_code == 403


def test_renewal(server):
    token = server.sign_in()
    r = requests.get(server.url("/api/auth/renew"), cookies={"auth": token})
    assert r.status_code == 200
    assert token_payload(r.text)["username"] == "admin"
    assert requests.get(server.url("/api/auth/renew")).status_code == 403


def test_no_auth(start_server):
    srv = start_server(flags=["--no-auth"])
    r = requests.post(srv.url("/api/auth/get"), json={"username": "x", "password": "y"})
    assert r.status_code == 200
    assert r.text == ""
    renew = requests.get(srv.url("/api/auth/renew"))
    assert renew.status_code == 200
    assert token_payload(renew.text)["ID"] == 0
    assert requests.get(srv.url("/api/resource/")).status_code == 200
    assert '<meta name="noauth" content="true">' in requests.get(srv.url("/")).text


def test_deleted_and_demoted_accounts(server, make_user):
    uid = make_user("bob", "bobpass", admin=True)
    bob = server.session("bob", "bobpass")
    assert bob.get(server.url("/api/users/")).status_code == 200
    admin = server.session()
    # Demoted after sign-in: the stored account decides, not the token.
    acc = admin.get(server.url("/api/users/%d" % uid)).json()
    acc["admin"] = False
    r = admin.put(server.url("/api/users/%d" % uid), json={"what": "user", "which": "all", "data": acc})
    assert r.status_code == 200, r.text
    assert bob.get(server.url("/api/users/")).status_code == 403
    assert bob.get(server.url("/api/resource/")).status_code == 200
    # Deleted: its unexpired token fails at once.
    assert admin.delete(server.url("/api/users/%d" % uid)).status_code == 200
    assert bob.get(server.url("/api/resource/")).status_code == 403
    assert bob.get(server.url("/api/auth/renew")).status_code == 403


def test_captcha_without_secret_shows_key_only(start_server):
    srv = start_server(flags=["--recaptcha-key", "site-key"])
    page = requests.get(srv.url("/")).text
    assert '<meta name="recaptcha" content="site-key">' in page
    assert "recaptcha/api.js" not in page
    both = start_server(flags=["--recaptcha-key", "site-key", "--recaptcha-secret", "s3cret"], name="both")
    page = requests.get(both.url("/")).text
    assert "recaptcha/api.js?render=explicit" in page
    assert "s3cret" not in page


class FakeVerifier:
    """A local stand-in for the captcha verification service: records each form it is sent and
    answers with the status and body set in `answer`."""

    def __init__(self):
        import http.server
        import threading

        fake = self
        self.forms = []
        self.answer = (200, b'{"success": true}')

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                fake.forms.append((self.path, self.headers.get("Content-Type"), body.decode()))
                status, answer = fake.answer
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/recaptcha/api/siteverify" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def test_captcha_verification_decides_the_sign_in(start_server):
    fake = FakeVerifier()
    try:
        srv = start_server(flags=["--recaptcha-key", "site-key", "--recaptcha-secret", "s3cret&=x"],
                           config={"ReCaptchaVerifyURL": fake.url})

        def sign_in(password=ADMIN_PASSWORD, captcha="answer token"):
            return requests.post(srv.url("/api/auth/get"),
                                 json={"username": "admin", "password": password, "recaptcha": captcha})

        ok = sign_in()
        assert ok.status_code == 200, ok.text
        assert token_payload(ok.text)["username"] == "admin"
        # One form-encoded POST: the answer token, then the secret.
        assert fake.forms == [("/recaptcha/api/siteverify", "application/x-www-form-urlencoded",
                               "response=answer+token&secret=s3cret%26%3Dx")]
        # A verified captcha does not stand in for the password.
        assert sign_in(password="wrong").status_code == 403
        # Without a captcha answer the service is still asked, and decides.
        fake.answer = (200, b'{"success": false, "error-codes": ["missing-input-response"]}')
        refused = sign_in(captcha="")
        assert refused.status_code == 403
        assert refused.text == "Forbidden\n"
        assert fake.forms[-1][2] == "response=&secret=s3cret%26%3Dx"
        # A status other than 200 is a refusal; an answer that does not decode is an error (logged).
        fake.answer = (500, b'{"success": true}')
        assert sign_in().status_code == 403
        fake.answer = (200, b'{"success": "yes"}')
        assert sign_in().status_code == 403
        fake.answer = (200, b'{"success": true, "challenge_ts": "not a time"}')
        assert sign_in().status_code == 403
        fake.answer = (200, b'{"success": true, "challenge_ts": "2026-12-21T12:00:00Z", "hostname": "h"}')
        assert sign_in().status_code == 200
        log = srv.log()
        assert log.count("/auth/get: 403 Forbidden") == 5
        assert "recaptcha" in log
        assert "s3cret" not in log
    finally:
        fake.close()
    # The service down: the call fails, the sign-in is refused and the failure logged.
    assert sign_in().status_code == 403
    assert srv.log().count("/auth/get: 403 Forbidden") == 6
    assert len(srv.log().splitlines()) > len(log.splitlines()) + 1
