#!/usr/bin/env python3
"""Word-list tool tests: scripts/wordlist.sh on Debian's French and Greek
aspell dictionaries, the lists it writes searched through the real
executable, and its failure paths.

    tests/wordlist/wordlist_test.py build/test/src/lexavane

Needs aspell-fr and aspell-el (scripts/install-deps.sh installs them). The
server runs on port 8080 while holding /tmp/lexavane-8080.lock, unless whoever
started this test holds it already. Every failing check is reported; the
exit status is 1 if any failed.
"""

import collections
import fcntl
import html
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unicodedata
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(ROOT, "scripts", "wordlist.sh")
PORT = 8080
LOCK_PATH = "/tmp/lexavane-8080.lock"
RESULT_LIMIT = 20

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return condition


def run_tool(args, env_extra=None, user=None):
    env = dict(os.environ)
    env.update(env_extra or {})
    command = [TOOL] + args
    if user is not None:
        command = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + command
    return subprocess.run(command, env=env, capture_output=True, text=True, timeout=600)


# ------------------------------------------------------ the independent check

def normalize(text):
    """Lower-cases letter by letter (no context: capital sigma is always σ)
    and keeps letters only."""
    kept = []
    for ch in text:
        lower = ch.lower()[0]
        if unicodedata.category(lower).startswith("L"):
            kept.append(lower)
    return "".join(kept)


def read_words(path):
    with open(path, encoding="utf-8") as f:
        words = {normalize(line) for line in f.read().split("\n")}
    return {w for w in words if len(w.encode()) >= 2}


def buildable(words, rack, min_length):
    letters = normalize(rack)
    have = collections.Counter(letters)
    longest = len(letters.encode())
    return {w for w in words
            if min_length <= len(w.encode()) <= longest and not collections.Counter(w) - have}


# ------------------------------------------------------------------ the server

def port_is_free():
    # As the server binds it: connections of an earlier run that wait out
    # TIME_WAIT do not hold the port.
    with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("::", PORT))
        except OSError:
            return False
    return True


def holds_port_lock():
    """Whether a descriptor this process inherited is the port lock (as under
    `flock /tmp/lexavane-8080.lock scripts/test.sh`): taking it again would
    wait for ever."""
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink("/proc/self/fd/" + fd) == LOCK_PATH:
                return True
        except OSError:
            pass
    return False


class Server:
    def __init__(self, binary, words_file):
        self.directory = tempfile.mkdtemp(prefix="lexavane-wordlist-server-")
        os.mkdir(os.path.join(self.directory, "words"))
        shutil.copyfile(words_file, os.path.join(self.directory, "words", "words.txt"))
        deadline = time.monotonic() + 30
        while not port_is_free():
            if time.monotonic() > deadline:
                raise RuntimeError("port 8080 stays in use")
            time.sleep(0.2)
        self.process = subprocess.Popen([binary], cwd=self.directory, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("the server exited: " + self.process.stderr.read().decode())
            try:
                socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("the server did not start listening")
                time.sleep(0.05)

    def search(self, rack, min_length):
        query = urllib.parse.urlencode({"letters": rack, "min": str(min_length)})
        with urllib.request.urlopen("http://127.0.0.1:%d/?%s" % (PORT, query), timeout=10) as reply:
            page = reply.read().decode("utf-8")
        results = [(html.unescape(w), int(s))
                   for w, s in re.findall(r"<li><span>([^<]*)</span><span>(-?\d+)</span></li>", page)]
        shown = re.search(r"<span>(\d+) letters</span>", page)
        return results, int(shown.group(1)) if shown else None

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.directory, ignore_errors=True)


# ---------------------------------------------------------- lists and searches

# Each list the tool writes, what the file must and must not hold, and racks
# typed as a player would (capitals, plain letters on a folded list) with the
# words each must and must not find. Lengths and minimums count UTF-8 bytes.
NFD = lambda text: unicodedata.normalize("NFD", text)
LISTS = [
    {
        "name": "French", "args": ["fr"], "env": {}, "form": "NFC",
        "holds": ["élève", "château", "homme", "chef-d'oeuvre"],
        "lacks": ["l'homme", "qu'il"],
        "racks": [
            ("ÉLÈVES", 6, ["élève", "élèves"], []),
            ("CHÂTEAUX", 8, ["château", "châteaux"], []),
            # Accents are letters of their own unless folded.
            ("ELEVES", 4, [], ["élève", "eleve"]),
        ],
    },
    {
        "name": "French, accents folded", "args": ["--fold-accents", "fr"], "env": {}, "form": "NFD",
        "holds": [NFD("élève"), NFD("château")],
        "lacks": ["élève"],
        "racks": [
            ("ELEVES", 4, ["eleve", "eleves"], []),
            ("CHATEAUX", 6, ["chateau", "chateaux"], []),
        ],
    },
    {
        # Under LANG=C, as under sudo, cron or systemd, aspell would write
        # ISO-8859-7 unless told otherwise.
        "name": "Greek, C locale", "args": ["el"], "env": {"LC_ALL": "C", "LANG": "C"}, "form": "NFC",
        "holds": ["θάλασσα", "λόγος", "αγάπη"],
        "lacks": [],
        "racks": [
            ("ΘΆΛΑΣΣΑ", 10, ["θάλασσα"], []),
            ("ΑΓΆΠΗ", 8, ["αγάπη"], []),
            # A capital sigma lower-cases to σ, never to the final ς.
            ("ΛΌΓΟΣ", 6, ["λόγο"], ["λόγος"]),
            ("λόγος", 8, ["λόγος"], []),
        ],
    },
    {
        "name": "Greek, accents folded", "args": ["--fold-accents", "el"], "env": {}, "form": "NFD",
        "holds": [NFD("θάλασσα")],
        "lacks": ["θάλασσα"],
        "racks": [
            ("ΘΑΛΑΣΣΑ", 10, ["θαλασσα"], []),
            ("ΑΓΑΠΗ", 8, ["αγαπη"], []),
        ],
    },
]


def check_list(binary, scratch, wanted):
    name = wanted["name"]
    target = os.path.join(scratch, name.replace(" ", "_").replace(",", ""), "words.txt")
    done = run_tool(wanted["args"] + [target], wanted["env"])
    if not check(done.returncode == 0, "%s: the tool failed: %s" % (name, done.stderr.strip())):
        return
    with open(target, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        check(False, "%s: the list is not UTF-8: %s" % (name, e))
        return
    lines = text.split("\n")
    check(lines[-1] == "" and "" not in lines[:-1], "%s: one word per line, every line ended" % name)
    lines = set(lines[:-1])
    odd = [w for w in lines if re.search(r"\s", w) or unicodedata.normalize(wanted["form"], w) != w]
    check(not odd, "%s: words with white space or not in %s: %r" % (name, wanted["form"], odd[:5]))
    for word in wanted["holds"]:
        check(word in lines, "%s: the list holds %r" % (name, word))
    for word in wanted["lacks"]:
        check(word not in lines, "%s: the list lacks %r" % (name, word))
    mode = stat.S_IMODE(os.stat(target).st_mode)
    check(mode & 0o044 == 0o044, "%s: the list is readable by others (mode %o)" % (name, mode))

    words = read_words(target)
    server = Server(binary, target)
    try:
        for rack, min_length, finds, misses in wanted["racks"]:
            results, shown_length = server.search(rack, min_length)
            found = [w for w, _ in results]
            expected = buildable(words, rack, min_length)
            where = "%s: rack %s, min %d" % (name, rack, min_length)
            if len(expected) <= RESULT_LIMIT:
                check(set(found) == expected, "%s: found %s, expected %s" % (where, sorted(found), sorted(expected)))
            else:
                check(len(found) == RESULT_LIMIT and set(found) <= expected,
                      "%s: found %s, not %d of %d expected" % (where, sorted(found), RESULT_LIMIT, len(expected)))
            for word in finds:
                check(word in found, "%s: finds %r" % (where, word))
            for word in misses:
                check(word not in found, "%s: does not find %r" % (where, word))
            if found:
                check(shown_length == len(found[0].encode()),
                      "%s: the best word's length %s counts bytes" % (where, shown_length))
            # Letters outside a-z score nothing beyond the length bonus.
            for word, score in results:
                if not re.search("[a-z]", word):
                    check(score == len(word.encode()) ** 2, "%s: %r scores %d" % (where, word, score))
    finally:
        server.stop()


# --------------------------------------------------------------- the filter

# A stand-in aspell: "dump master" prints the dictionary in WORDLIST_FIXTURE,
# "expand" passes it on, as aspell's expansion does with a root and its forms
# on one line; WORDLIST_STATUS makes it fail.
STUB_ASPELL = """#!/bin/sh
case " $* " in
  *" dump "*) cat "$WORDLIST_FIXTURE" ;;
  *" expand "*) cat ;;
esac
exit "${WORDLIST_STATUS:-0}"
"""

FILTER_FIXTURE = """homme hommes l'homme l\u2019homme qu'hommes
chef-d'oeuvre oeuvre
don't
aujourd'hui
All'Abaco abaco L'École école
Αθήνα Αθήνας homme
"""
FILTER_EXPECTED = sorted(
    ["homme", "hommes", "chef-d'oeuvre", "oeuvre", "don't", "aujourd'hui", "abaco", "école", "Αθήνα", "Αθήνας"],
    key=lambda w: w.encode())


def write_stub(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def check_filter(scratch):
    stubs = os.path.join(scratch, "filter-stubs")
    os.mkdir(stubs)
    write_stub(stubs, "aspell", STUB_ASPELL)
    fixture = os.path.join(scratch, "filter-fixture")
    with open(fixture, "w", encoding="utf-8") as f:
        f.write(FILTER_FIXTURE)
    target = os.path.join(scratch, "filter", "words.txt")
    done = run_tool(["fr", target], {"PATH": stubs + os.pathsep + os.environ["PATH"], "WORDLIST_FIXTURE": fixture})
    if check(done.returncode == 0, "filter: the tool failed: %s" % done.stderr.strip()):
        with open(target, encoding="utf-8") as f:
            got = f.read().split("\n")[:-1]
        check(got == FILTER_EXPECTED, "filter: wrote %r, expected %r" % (got, FILTER_EXPECTED))


# ------------------------------------------------------------ failure paths

def not_installed_code():
    """A dictionary apt offers that is not installed here: installing it
    goes through apt-get, which the failure case replaces."""
    listed = run_tool(["--list"])
    for line in listed.stdout.splitlines():
        code, package = line.split("\t")
        status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
        if status.stdout != "install ok installed":
            return code
    return None


def check_failures(scratch):
    stubs = os.path.join(scratch, "failure-stubs")
    os.mkdir(stubs)
    write_stub(stubs, "aspell", STUB_ASPELL)
    write_stub(stubs, "apt-get", "#!/bin/sh\necho 'E: Unable to locate package' >&2\nexit 100\n")
    # Without root the tool asks sudo, which would not keep this PATH.
    write_stub(stubs, "sudo", '#!/bin/sh\nexec "$@"\n')
    stub_path = {"PATH": stubs + os.pathsep + os.environ["PATH"]}
    readonly = os.path.join(scratch, "readonly")
    nobody = 65534 if os.getuid() == 0 else None  # root writes anywhere; nobody does not
    uninstalled = not_installed_code()
    check(uninstalled is not None, "failures: apt offers some dictionary that is not installed")

    cases = [
        # name, arguments (the target appended), environment, user, status, message
        ("unknown code", ["xx"], {}, None, 2, r"no aspell dictionary for 'xx'(?=.*\bfr\b)(?=.*\bel\b)"),
        ("not a code", ["../fr"], {}, None, 2, r"'\.\./fr' is no language code"),
        ("failed install", [uninstalled or "eo"], stub_path, None, 1,
         r"installing aspell-%s failed" % (uninstalled or "eo")),
        ("empty result", ["fr"], dict(stub_path, WORDLIST_FIXTURE="/dev/null"), None, 1,
         r"gave no words; .* is unchanged"),
        ("aspell fails", ["fr"], dict(stub_path, WORDLIST_FIXTURE="/dev/null", WORDLIST_STATUS="1"), None, 1,
         r"expanding the fr dictionary failed; .* is unchanged"),
        ("directory not writable", ["fr"], {}, nobody, 1, r"cannot write a file in"),
    ]
    for name, args, env, user, status, message in cases:
        directory = readonly if name == "directory not writable" else os.path.join(scratch, name.replace(" ", "_"))
        os.makedirs(directory)
        target = os.path.join(directory, "words.txt")
        with open(target, "w") as f:
            f.write("previous\nlist\n")
        os.chmod(target, 0o640)
        if name == "directory not writable":
            os.chmod(directory, 0o555)
        before = os.stat(target)
        done = run_tool(args + [target], env, user)
        where = "failure %s" % name
        check(done.returncode == status, "%s: status %d, expected %d (%s)" % (where, done.returncode, status,
                                                                               done.stderr.strip()))
        check(re.search(message, done.stderr, re.S) is not None,
              "%s: message %r does not match %r" % (where, done.stderr.strip(), message))
        after = os.stat(target)
        with open(target) as f:
            check(f.read() == "previous\nlist\n", "%s: the previous list is unchanged" % where)
        check((after.st_ino, after.st_mode, after.st_mtime_ns) == (before.st_ino, before.st_mode, before.st_mtime_ns),
              "%s: the previous file itself is untouched" % where)
        check(os.listdir(directory) == ["words.txt"], "%s: nothing left beside it: %s" % (where, os.listdir(directory)))
        os.chmod(directory, 0o755)

    # A target that is a directory is refused, and stays as it was.
    directory = os.path.join(scratch, "target-directory")
    os.makedirs(os.path.join(directory, "words.txt"))
    done = run_tool(["fr", os.path.join(directory, "words.txt")])
    check(done.returncode == 1 and "is a directory" in done.stderr,
          "failure target is a directory: status %d, %r" % (done.returncode, done.stderr.strip()))
    check(os.listdir(os.path.join(directory, "words.txt")) == [], "failure target is a directory: it stays empty")


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("LEXAVANE_BINARY", "")
    if not binary or not os.access(binary, os.X_OK):
        sys.exit("usage: wordlist_test.py path/to/lexavane (or set LEXAVANE_BINARY)")
    binary = os.path.abspath(binary)
    for tool in ("aspell", "uconv", "setpriv"):
        if shutil.which(tool) is None:
            sys.exit("word-list tests: %s is not installed (scripts/install-deps.sh installs it)" % tool)

    scratch = tempfile.mkdtemp(prefix="lexavane-wordlist-")
    os.chmod(scratch, 0o755)  # the unwritable-directory case runs as nobody
    try:
        print("filter", flush=True)
        check_filter(scratch)
        print("failure paths", flush=True)
        check_failures(scratch)
        lock = None
        if not holds_port_lock():
            lock = open(LOCK_PATH, "a")
            fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            for wanted in LISTS:
                print(wanted["name"], flush=True)
                check_list(binary, scratch, wanted)
        finally:
            if lock is not None:
                lock.close()
    finally:
        for root, dirs, _ in os.walk(scratch):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(scratch, ignore_errors=True)

    if failures:
        print("%d checks failed" % len(failures))
        sys.exit(1)
    print("word-list tests passed")


if __name__ == "__main__":
    main()
