"""Sign-in, sign-out, account creation and e-mailed password hints."""
import re
import secrets

from . import passwords
from .db import transaction
from .context import log, name_tag, operation, session_tag
from .soap import NS_SERVICE, Fault, client_fault, element

_EMAIL = re.compile(r"^[^@\s<>&\"']+@[^@\s<>&\"']+$")


def find_account(conn, identity):
    return conn.execute("SELECT * FROM accounts WHERE email = ? OR username = ?", (identity, identity)).fetchone()


def _check_sign_in(ctx, op):
    """The account whose password the request gives, checked outside the
    write lock (the hash is slow on purpose): (account id, stored hash)."""
    op.check_names({"Username", "Password", "MachineID"})
    username = op.text("Username", max_length=254)
    password = op.text("Password", max_length=256)
    op.text("MachineID", required=False, max_length=128)
    with transaction(ctx.conn, write=False):
        account = find_account(ctx.conn, username) if username else None
    if not passwords.check(password, account["password_hash"] if account else None):
        log.info("SignIn refused for user name #%s", name_tag(username))
        raise Fault("q0:SignInFailed", "The e-mail address, user name or password is not correct.")
    return account["id"], account["password_hash"]


@operation(NS_SERVICE, "SignIn", write=True, secure=True, prepare=_check_sign_in)
def sign_in(ctx, op):
    account_id, checked_hash = ctx.prepared
    account = ctx.conn.execute("SELECT * FROM accounts WHERE id = ?", (account_id,)).fetchone()
    # The password may have changed (or the account gone) since the check.
    if account is None or account["password_hash"] != checked_hash:
        raise Fault("q0:SignInFailed", "The e-mail address, user name or password is not correct.")
    machine = op.text("MachineID", required=False, max_length=128)
    ctx.conn.execute("DELETE FROM sessions WHERE expires <= ?", (ctx.now,))
    session = secrets.token_hex(20)
    ctx.conn.execute("INSERT INTO sessions (id, account_id, machine_id, created, expires) VALUES (?, ?, ?, ?, ?)",
                     (session, account["id"], machine, ctx.now, ctx.now + ctx.config.session_lifetime))
    log.info("SignIn %s: session %s", account["email"], session_tag(session))
    return element("SessionID", session) + element("Lifetime", "%g" % ctx.config.session_lifetime)


@operation(NS_SERVICE, "SignOut", write=True)
def sign_out(ctx, op):
    op.check_names({"SessionID"})
    ctx.account(op)
    session = op.text("SessionID", max_length=128)
    ctx.conn.execute("DELETE FROM sessions WHERE id = ?", (session,))
    log.info("SignOut: session %s", session_tag(session))
    return ""


def _hash_new_password(ctx, op):
    """The new account's password hash, made before the write lock is taken."""
    password = op.text("Password", max_length=256)
    return passwords.make(password) if password else None


@operation(NS_SERVICE, "CreateAccount", write=True, prepare=_hash_new_password)
def create_account(ctx, op):
    op.check_names({"Email", "Password", "PasswordHint", "FirstNames", "LastName", "Country",
                    "ReferrerID", "MarketingCode"})
    email = op.text("Email", max_length=254).strip()
    fields = {name: op.text(name, max_length=256) for name in ("PasswordHint", "FirstNames", "LastName", "Country")}
    referrer, marketing = op.integer("ReferrerID"), op.integer("MarketingCode")
    if not _EMAIL.match(email):
        raise Fault("q0:InvalidEmail", "Please give a valid e-mail address.")
    if not ctx.prepared:
        raise Fault("q0:InvalidPassword", "Please give a password.")
    if find_account(ctx.conn, email) is not None:
        raise Fault("q0:AccountExists", "An account with this e-mail address already exists.")
    cursor = ctx.conn.execute(
        "INSERT INTO accounts (email, password_hash, password_hint, first_names, last_name, country,"
        " referrer_id, marketing_code, created) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        (email, ctx.prepared, fields["PasswordHint"], fields["FirstNames"], fields["LastName"],
         fields["Country"], referrer, marketing, ctx.now))
    ctx.conn.execute("INSERT INTO folders (account_id, path) VALUES (?, '')", (cursor.lastrowid,))
    log.info("CreateAccount %s", email)
    return element("AccountID", cursor.lastrowid)


@operation(NS_SERVICE, "PasswordHint", write=True)
def password_hint(ctx, op):
    op.check_names({"UserIdentity"})
    identity = op.text("UserIdentity", max_length=254).strip()
    if not identity:
        raise client_fault("Please give an e-mail address or user name.")
    account = find_account(ctx.conn, identity)
    # The same answer whether or not the account exists: the reply must not
    # tell who has an account here.
    if account is None:
        log.info("PasswordHint for user name #%s: no such account, nothing sent", name_tag(identity))
        return ""
    body = ("Hello %s,\n\nthe password hint of your Corvane account is:\n\n    %s\n"
            % (account["first_names"] or account["email"], account["password_hint"] or "(none given)"))
    cursor = ctx.conn.execute("INSERT INTO outbox (recipient, subject, body, created) VALUES (?, ?, ?, ?)",
                              (account["email"], "Your Corvane password hint", body, ctx.now))
    log.info("outbox #%d: password hint e-mailed to %s", cursor.lastrowid, account["email"])
    return ""

