/*
 * Runs real SMTP and POP3 servers and makes TLS certificates for tests, keeping the working files
 * in a temporary directory owned by the object. The SMTP side starts a Python script through
 * ChildProcess and learns the port from the first line it prints. The POP3 side chooses its ports
 * itself, writes a Dovecot configuration around them, forks the daemon and polls until a
 * connection succeeds. A failed step leaves a reason behind and returns false, often with the end
 * of a log appended. Certificates must have been made before a server is started with them.
 */
#include "transport/real_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace eml::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Inserting into a stream that failed to open leaves it failed, so the final check covers a bad
// path as well as a failed insertion.
bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// A missing or unreadable file gives an empty string, so callers cannot tell it from an empty
// file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Keeps failure reasons short: of a 1000-byte log, bytes 400 to 999 are returned, and a log of 600
// bytes or fewer comes back whole.
std::string Tail(const std::string& path) {
    std::string text = ReadFile(path);
    return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

// The socket address of host:port, host a numeric IPv4 or IPv6 address.
bool LoopbackAddress(const std::string& host, std::uint16_t port, sockaddr_storage& address,
                     socklen_t& size) {
    // Both pointers view the same zeroed storage. A failed IPv4 parse writes no address, so the
    // IPv6 attempt still starts from zeros, and its flow and scope fields stay zero.
    address = sockaddr_storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        size = sizeof *v4;
        return true;
    }
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        size = sizeof *v6;
        return true;
    }
    return false;
}

// Probes by making a full connection and dropping it at once, so the server sees a client that
// leaves without a command. With no listener on the loopback port, connect is refused promptly.
bool Accepting(const std::string& host, std::uint16_t port) {
    sockaddr_storage address;
    socklen_t size = 0;
    if (!LoopbackAddress(host, port, address, size)) return false;
    int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0;
    ::close(fd);
    return ok;
}

// Waits for a child to end, at most timeoutMs; true when it ended.
bool WaitForExit(pid_t pid, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        // waitpid gives 0 while the child runs and its pid once it has ended, which also reaps it.
        // ECHILD means there is no such child left to wait for, so that counts as ended too.
        if (done == pid || (done < 0 && errno == ECHILD)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The guard matters because kill treats 0 as the caller's own process group and -1 as every
// process it may signal. A child that ignores SIGTERM is killed after 5 s, so the call can last
// about 10 s.
void Terminate(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (!WaitForExit(pid, 5000)) {
        ::kill(pid, SIGKILL);
        WaitForExit(pid, 5000);
    }
}

}  // namespace

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before returning, so nothing reserves the port and the caller should use it soon.
std::uint16_t FreePort(const std::string& host) {
    sockaddr_storage address;
    socklen_t size = 0;
    if (!LoopbackAddress(host, 0, address, size)) return 0;
    int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.ss_family == AF_INET
                         ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                         : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    ::close(fd);
    return port;
}

namespace {

// Whether host:port can be bound at the moment.
bool Bindable(const std::string& host, std::uint16_t port) {
    sockaddr_storage address;
    socklen_t size = 0;
    if (!LoopbackAddress(host, port, address, size)) return false;
    int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0;
    ::close(fd);
    return bound;
}

// A free port on host that is free on 127.0.0.1 too, so that a name whose
// IPv4 address comes first is refused there rather than answered by
// another server; 0 when none turns up in a few tries.
std::uint16_t FreeOnBoth(const std::string& host) {
    for (int tries = 0; tries < 20; ++tries) {
        const std::uint16_t port = FreePort(host);
        if (port == 0) return 0;
        if (host == "127.0.0.1" || Bindable("127.0.0.1", port)) return port;
    }
    return 0;
}

}  // namespace

// --- ChildProcess ---

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& errorFile) {
    // in feeds the child's standard input and out carries its standard output; index 0 reads and
    // index 1 writes. O_CLOEXEC drops the originals at exec while the dup2 copies survive.
    // Otherwise the child would keep its own write end of in and never see end of file when Stop
    // closes input_.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    // Built before the fork so that the child need not allocate. The pointers borrow from argv,
    // and the null entry ends the list as execv requires.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // A failed execv is not reported here: the child ends with status 127 through _exit, which
    // skips the exit handlers and stream buffers copied from the parent. The caller notices when
    // ReadLine meets the end of the output.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        int err = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) ::dup2(err, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed before this check because the parent needs them in neither case.
    // Holding out[1] open would also keep ReadLine from ever seeing end of file.
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        return false;
    }
    pid_ = pid;
    input_ = in[1];
    output_ = out[0];
    return true;
}

// Serves lines from pending_ first and reads only when it holds no complete one. If a read brings
// "A\nB", the call returns "A" and "B" waits for the rest of its line. On timeout, end of output
// or error the result is false and line is untouched.
bool ChildProcess::ReadLine(std::string& line, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            return true;
        }
        // Recomputed on each round, so output that trickles in without a newline cannot stretch
        // the total wait beyond timeoutMs.
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || output_ < 0) return false;
        pollfd entry{output_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left)) != 1) return false;
        char buffer[512];
        ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

// Closing the input comes first, as end of file is the gentle request to finish; signals follow
// only if that fails. The output pipe stays open until the child is gone, so late writes do not
// hit a broken pipe. Each field is reset to -1, which makes a second call, such as the
// destructor's, harmless.
void ChildProcess::Stop() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (pid_ > 0 && !WaitForExit(pid_, 5000)) Terminate(pid_);
    pid_ = -1;
    if (output_ >= 0) ::close(output_);
    output_ = -1;
}

// --- TempDir ---

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, hence the modifiable string. On failure path_
    // stays empty, which the users of this directory test before doing anything else. The
    // directory is created for its owner alone, so it needs the chmod below.
    std::string pattern = (fs::temp_directory_path() / "eml-transport-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    // The servers' unprivileged processes must reach it.
    if (!path_.empty()) ::chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
}

// --- SMTP ---

// --- Certificates ---

bool TestCertificates::Run(const std::string& command) {
    // The command runs inside the directory, so the bare file names in it and in ca.cnf resolve
    // there. Output is appended to one log shared by all the steps.
    const std::string log = dir_.path() + "/openssl.log";
    if (std::system(("cd '" + dir_.path() + "' && " + command + " >>'" + log + "' 2>&1").c_str()) ==
        0) {
        return true;
    }
    why_ = "openssl failed: " + Tail(log);
    return false;
}

bool TestCertificates::Make() {
    if (dir_.path().empty()) {
        why_ = "no temporary directory";
        return false;
    }
    if (::access("/usr/bin/openssl", X_OK) != 0) {
        why_ = "/usr/bin/openssl is not installed";
        return false;
    }
    // "openssl ca" needs its index and serial files to exist beforehand. Serials count up in
    // hexadecimal, so good gets 1000, other 1001 and expired 1002. unique_subject = no is needed
    // because good and expired share the subject localhost, and copy_extensions carries the
    // alternative names from the request into the certificate.
    const std::string ca =
        "[ca]\ndefault_ca = d\n[d]\ndatabase = index.txt\nnew_certs_dir = .\n"
        "serial = serial\ndefault_md = sha256\npolicy = p\ncopy_extensions = copy\n"
        "unique_subject = no\n[p]\ncommonName = supplied\n";
    if (!WriteFile(dir_.path() + "/ca.cnf", ca) || !WriteFile(dir_.path() + "/index.txt", "") ||
        !WriteFile(dir_.path() + "/serial", "1000\n")) {
        why_ = "cannot write the authority's files";
        return false;
    }
    const std::string key = "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ";
    const std::string names = "-addext subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1";
    // Makes the key, then the request, then the signed certificate, stopping at the first failure
    // so that why_ describes that step. The name "other" alone switches the subject and
    // alternative name to a foreign host.
    auto sign = [&](const std::string& name, const std::string& dates) {
        return Run(key + name + ".key") &&
               Run("openssl req -new -key " + name + ".key -out " + name +
                   ".csr -subj /CN=" + (name == "other" ? "other.example" : "localhost") + " " +
                   (name == "other" ? "-addext subjectAltName=DNS:other.example" : names)) &&
               Run("openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in " +
                   name + ".csr -out " + name + ".pem " + dates);
    };
    // The authority's key and certificate must come first because sign uses both. expired gets a
    // one-day validity window in the past, and self is signed with its own key, so ca.pem does not
    // vouch for it.
    return Run(key + "ca.key") &&
           Run("openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj /CN=eml-test-ca") &&
           sign("good", "-days 2") && sign("other", "-days 2") &&
           sign("expired", "-startdate 20200101000000Z -enddate 20200102000000Z") &&
           Run(key + "self.key") &&
           Run("openssl req -x509 -new -key self.key -out self.pem -days 2 -subj /CN=localhost " +
               names);
}

// Extracts the public key, converts it to DER, hashes it and encodes the 32 bytes as 44 base64
// characters. The -A option writes no line break, so the file's content can be compared as it is.
// A failing status gives an empty string.
std::string TestCertificates::KeyPin(const std::string& name) const {
    const std::string out = dir_.path() + "/" + name + ".pin";
    const std::string command = "openssl x509 -in '" + Certificate(name) +
                                "' -pubkey -noout | openssl pkey -pubin -outform DER | "
                                "openssl dgst -sha256 -binary | openssl base64 -A > '" +
                                out + "'";
    if (std::system(command.c_str()) != 0) return {};
    return ReadFile(out);
}

bool SmtpTestServer::Start() {
    return Start("plain", "", "");
}

bool SmtpTestServer::Start(const std::string& mode, const std::string& certificate,
                           const std::string& key, const std::string& host) {
    const std::string python = "/usr/bin/python3";
    const std::string script = std::string(EML_SOURCE_DIR) + "/tests/transport/smtp_test_server.py";
    if (dir_.path().empty()) return Fail("no temporary directory");
    if (::access(python.c_str(), X_OK) != 0) return Fail(python + " is not installed");
    const std::string log = dir_.path() + "/smtpd.log";
    // The arguments carry no names, so their order is the contract with the script. No shell is
    // involved, so the space in the password needs no quoting. process_ is declared after dir_ and
    // is therefore stopped before the directory is removed.
    if (!process_.Start(
            {python, script, dir_.path(), kUser, kPassword, mode, certificate, key, kToken, host},
            log)) {
        return Fail("cannot start " + python);
    }
    std::string line;
    // The rfind call with position 0 is a prefix test. A timeout, an early exit or any other first
    // line counts as failure, and stopping the process first lets its last error output reach the
    // log before Tail reads it.
    if (!process_.ReadLine(line, 15000) || line.rfind("PORT ", 0) != 0) {
        process_.Stop();
        return Fail("the aiosmtpd server did not start (python3-aiosmtpd missing?): " + Tail(log));
    }
    // Skips the five characters of the prefix: "PORT 2525" gives 2525.
    port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
    return true;
}

// The envelope file serves as the sign that the message is complete. Asking for a message that
// never arrived takes about 2 s (200 waits of 10 ms) and then leaves both output arguments
// unchanged.
bool SmtpTestServer::Message(int n, std::string& data, std::vector<std::string>& envelope) const {
    const std::string base = dir_.path() + "/";
    const std::string messagePath = base + "msg-" + std::to_string(n) + ".eml";
    const std::string envelopePath = base + "env-" + std::to_string(n) + ".txt";
    // The server stores the envelope after the message: wait for it, bounded.
    for (int tries = 0; tries < 200 && !fs::exists(envelopePath); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!fs::exists(envelopePath)) return false;
    data = ReadFile(messagePath);
    envelope.clear();
    std::istringstream lines(ReadFile(envelopePath));
    for (std::string line; std::getline(lines, line);) envelope.push_back(line);
    return true;
}

// --- POP3 ---

Pop3TestServer::~Pop3TestServer() {
    // The body runs before the members are destroyed, so the daemon is stopped before dir_ deletes
    // the files it works in.
    StopServer();
}

void Pop3TestServer::StopServer() {
    Terminate(pid_);
    pid_ = -1;
}

bool Pop3TestServer::Start(const std::vector<std::string>& messages, std::uint16_t port) {
    return Start(messages, "", "", port);
}

bool Pop3TestServer::Start(const std::vector<std::string>& messages, const std::string& certificate,
                           const std::string& key, std::uint16_t port, const std::string& host) {
    const bool tls = !certificate.empty();
    const std::string dovecot = "/usr/sbin/dovecot";
    if (dir_.path().empty()) return Fail("no temporary directory");
    if (::access(dovecot.c_str(), X_OK) != 0)
        return Fail(dovecot + " is not installed (dovecot-pop3d)");
    const std::string root = dir_.path();
    const bool asRoot = ::geteuid() == 0;
    // As root, Dovecot runs its login and mail processes as unprivileged
    // users; otherwise everything runs as the current user.
    std::string loginUser, internalUser, mailUser, mailGroup;
    if (asRoot) {
        // Checking the accounts here also lets the ownership step further down use its lookups
        // without testing for null.
        if (::getpwnam("dovenull") == nullptr || ::getpwnam("nobody") == nullptr ||
            ::getgrnam("nogroup") == nullptr) {
            return Fail("users dovenull/nobody or group nogroup are missing");
        }
        loginUser = "dovenull";
        internalUser = "root";
        mailUser = "nobody";
        mailGroup = "nogroup";
    } else {
        // The lookups return storage that libc may reuse, so the names are copied into strings.
        passwd* me = ::getpwuid(::geteuid());
        group* myGroup = ::getgrgid(::getegid());
        if (me == nullptr || myGroup == nullptr) return Fail("cannot name the current user");
        loginUser = internalUser = mailUser = me->pw_name;
        mailGroup = myGroup->gr_name;
    }
    std::error_code error;
    // cur, new and tmp are the three directories a Maildir consists of; creating them makes the
    // parent mail directory too.
    for (const char* sub : {"/run", "/state", "/home", "/mail/cur", "/mail/new", "/mail/tmp"}) {
        fs::create_directories(root + sub, error);
    }
    // The leading number rises with the index to keep the messages in the given order: the first
    // file is 1700000001.M1P1.test:2, and the second 1700000002.M2P1.test:2, where the ending
    // marks a message without flags.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        std::string name =
            std::to_string(1700000001 + i) + ".M" + std::to_string(i + 1) + "P1.test:2,";
        if (!WriteFile(root + "/mail/cur/" + name, messages[i]))
            return Fail("cannot seed the mail drop");
    }
    // Root has just created these files, but the mail process runs as another user and must be
    // able to delete messages. The recursive iterator does not visit its starting directory, so
    // that one is changed separately.
    if (asRoot) {
        passwd* mail = ::getpwnam(mailUser.c_str());
        group* mailGrp = ::getgrnam(mailGroup.c_str());
        for (const auto& entry : fs::recursive_directory_iterator(root + "/mail")) {
            ::chown(entry.path().c_str(), mail->pw_uid, mailGrp->gr_gid);
        }
        ::chown((root + "/mail").c_str(), mail->pw_uid, mailGrp->gr_gid);
        ::chown((root + "/home").c_str(), mail->pw_uid, mailGrp->gr_gid);
    }
    // Ports are settled before the configuration is written because its text contains them. A port
    // given by the caller is used as it is.
    port_ = port != 0 ? port : FreeOnBoth(host);
    securePort_ = tls ? FreeOnBoth(host) : 0;
    if (port_ == 0 || (tls && securePort_ == 0)) return Fail("no free port on " + host);
    // The fields after the password stay empty because the static userdb and the mail_uid and
    // mail_gid settings supply what they would hold.
    if (!WriteFile(root + "/passwd", std::string(kUser) + ":{PLAIN}" + kPassword + "::::::\n")) {
        return Fail("cannot write the password file");
    }
    config_ = root + "/dovecot.conf";
    // Every path lies under root, and the instance name combines process id and port: 4242 and
    // 40001 give eml-test-4242-40001. "<" makes Dovecot read the certificate or key from the named
    // file. Zero as the first valid uid and gid admits whichever account runs the tests, the
    // failure delay of 0 keeps tests of rejected logins quick, and the empty chroot avoids a step
    // that needs root.
    const std::string config =
        "base_dir = " + root +
        "/run\n"
        "state_dir = " +
        root +
        "/state\n"
        "log_path = " +
        root +
        "/dovecot.log\n"
        "instance_name = eml-test-" +
        std::to_string(::getpid()) + "-" + std::to_string(port_) +
        "\n"
        "protocols = pop3\n"
        "listen = " +
        host + "\n" +
        (tls ? "ssl = yes\nssl_cert = <" + certificate + "\nssl_key = <" + key + "\n"
             : std::string("ssl = no\n")) +
        "disable_plaintext_auth = no\n"
        "auth_mechanisms = plain login\n"
        "auth_failure_delay = 0\n"
        "default_login_user = " +
        loginUser +
        "\n"
        "default_internal_user = " +
        internalUser +
        "\n"
        "mail_uid = " +
        mailUser +
        "\n"
        "mail_gid = " +
        mailGroup +
        "\n"
        "first_valid_uid = 0\n"
        "first_valid_gid = 0\n"
        "mail_location = maildir:" +
        root +
        "/mail\n"
        "pop3_uidl_format = %08Xu%08Xv\n"
        "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " +
        root +
        "/passwd\n}\n"
        "userdb {\n  driver = static\n  args = home=" +
        root +
        "/home\n}\n"
        "service pop3-login {\n  inet_listener pop3 {\n    address = " +
        host + "\n    port = " + std::to_string(port_) + "\n  }\n" +
        (tls ? "  inet_listener pop3s {\n    address = " + host +
                   "\n    port = " + std::to_string(securePort_) + "\n    ssl = yes\n  }\n"
             : std::string()) +
        "}\n"
        "service anvil {\n  chroot =\n}\n"
        "service stats {\n  unix_listener stats-writer {\n    mode = 0666\n  }\n}\n";
    if (!WriteFile(config_, config)) return Fail("cannot write the configuration");

    // -F keeps Dovecot in the foreground, so this pid is the server itself and can be signalled
    // and waited for later. Standard output and error both go to dovecot.stderr, which catches
    // complaints made before its own log opens.
    pid_t pid = ::fork();
    if (pid == 0) {
        int err = ::open((root + "/dovecot.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) {
            ::dup2(err, 1);
            ::dup2(err, 2);
        }
        ::execl(dovecot.c_str(), dovecot.c_str(), "-F", "-c", config_.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return Fail("cannot fork");
    pid_ = pid;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (Accepting(host, port_)) return true;
        int status = 0;
        // Notices a daemon that gave up early, for instance over its configuration, instead of
        // waiting out the 10 s. This call has reaped it, so pid_ is cleared to keep StopServer
        // from signalling a number that may be reused.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    StopServer();
    return Fail("Dovecot did not start: " + Tail(root + "/dovecot.stderr") +
                Tail(root + "/dovecot.log"));
}

// Counts the regular files in cur and new; tmp is left out because it holds unfinished deliveries.
// A directory that cannot be opened adds nothing, and three seeded messages with one deleted give
// 2.
int Pop3TestServer::StoredCount() const {
    int count = 0;
    std::error_code error;
    for (const char* sub : {"/mail/cur", "/mail/new"}) {
        for (const auto& entry : fs::directory_iterator(dir_.path() + sub, error)) {
            if (entry.is_regular_file()) ++count;
        }
    }
    return count;
}

}  // namespace eml::testing
