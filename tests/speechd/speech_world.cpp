/*
 * Builds a private sound and speech setup in one test folder and measures what is heard in it. Its
 * servers run as child processes that share an environment pointing at that folder. The left
 * channel of one stereo sink belongs to the program and the right to the speech service. A
 * recorder writes that sink raw to a file, and the measuring methods work out times and loudness
 * from its bytes, while others parse the server's log. RunAsOwnUser comes before any start, a
 * sound server before the things that play, and UserServer or StartServer before StartProgram.
 */
#include "tests/speechd/speech_world.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace voltiphon::test {
namespace {

// The sinks and the recorder name this rate in their own arguments; change them together, or the
// times worked out from the byte count go wrong.
constexpr int kRate = 22050;
// Integer division makes this 220 samples per channel.
constexpr int kFrame = kRate / 100;  // 10 ms

// The generic module's command line: flite's, played into the service's
// channel by the command itself, not by the server; the service strips
// any markup before it.
constexpr const char* kGenericConf =
    "GenericExecuteSynth \"flite -t \\'$DATA\\' -o /dev/stdout | paplay --device=service\"\n"
    "GenericCmdDependency \"flite\"\n"
    "GenericLanguage \"en\" \"en\" \"utf-8\"\n"
    "AddVoice \"en\" \"MALE1\" \"en\"\n"
    "DefaultVoice \"en\"\n";

// A TCP port on the loopback that nobody listens on now.
int FreePort() {
    // With sin_port left at 0 the kernel picks the port at bind, and getsockname reads it back.
    // Closing the socket frees the number for the server that is to take it.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

// A real connection is made and dropped at once, so the server polled this way sees short clients
// that send nothing.
bool Listening(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return up;
}

}  // namespace

// PATH has to stay last, since StartFestival replaces the final entry. The value of pulse_socket
// is read at the call, so it must be set before the first child starts.
std::vector<std::string> World::Environment() const {
    return {"HOME=" + dir.path, "XDG_RUNTIME_DIR=" + Path("run"), "PULSE_SERVER=unix:" + pulse_socket,
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + Path("bus"), "PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
}

// Loads the sinks that StartPulse gives on its command line, here through pactl. The order
// matters: both remapped sinks name mix as their master, so it must exist first, and waiting for
// each pactl ensures that.
void World::MakeSinks() {
    for (const char* module : {"module-null-sink sink_name=mix channels=2 rate=22050",
                               "module-remap-sink sink_name=program master=mix channels=1 channel_map=mono "
                               "master_channel_map=front-left remix=no",
                               "module-remap-sink sink_name=service master=mix channels=1 channel_map=mono "
                               "master_channel_map=front-right remix=no"}) {
        // Splitting at whitespace turns the first string into four arguments after load-module, so
        // no single argument in these strings may contain a space.
        std::vector<std::string> argv = {"pactl", "load-module"};
        std::istringstream words(module);
        for (std::string word; words >> word;) argv.push_back(word);
        Child pactl;
        Start(pactl, {argv, Environment(), Path("pactl.out"), Path("pactl.err")});
        ASSERT_EQ(pactl.Wait(), 0) << ReadFile(Path("pactl.err"));
    }
}

void World::StartBus() {
    Start(bus, {{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + Path("bus")},
                Environment(),
                Path("dbus.out"),
                Path("dbus.err")});
    // The socket file shows that the bus is up. A failed ASSERT leaves just this method, so
    // callers check HasFatalFailure before going on.
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Path("bus")); }))
        << ReadFile(Path("dbus.err"));
}

void World::StartPipeWire() {
    std::filesystem::create_directories(Path("run"));
    // Where pipewire-pulse puts its socket under XDG_RUNTIME_DIR. It is set before StartBus, so
    // that each child's environment already carries it.
    pulse_socket = Path("run/pulse/native");
    StartBus();
    if (testing::Test::HasFatalFailure()) return;
    Start(pipewire, {{"pipewire"}, Environment(), Path("pipewire.out"), Path("pipewire.err")});
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Path("run/pipewire-0")); }))
        << ReadFile(Path("pipewire.err"));
    // The session manager links streams to sinks; without it the players and the recorder would
    // stay unconnected.
    Start(session, {{"wireplumber"}, Environment(), Path("wireplumber.out"), Path("wireplumber.err")});
    Start(pulse, {{"pipewire-pulse"}, Environment(), Path("pipewire-pulse.out"), Path("pipewire-pulse.err")});
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(pulse_socket); }))
        << ReadFile(Path("pipewire-pulse.err"));
    MakeSinks();
    StartRecorder();
}

// With -n the default script is not loaded, so the server has just the modules given here, mix
// ahead of the two sinks that use it. Clients are sent to pulse_socket, which must name the same
// file as the socket argument.
void World::StartPulse() {
    std::filesystem::create_directories(Path("run"));
    Start(pulse, {{"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                   "--realtime=no", "--high-priority=no", "--disable-shm=yes", "--log-target=stderr", "-L",
                   "module-native-protocol-unix auth-anonymous=1 socket=" + Path("pulse"), "-L",
                   "module-null-sink sink_name=mix channels=2 rate=22050", "-L",
                   "module-remap-sink sink_name=program master=mix channels=1 channel_map=mono "
                   "master_channel_map=front-left remix=no",
                   "-L",
                   "module-remap-sink sink_name=service master=mix channels=1 channel_map=mono "
                   "master_channel_map=front-right remix=no"},
                  Environment(),
                  Path("pulse.out"),
                  Path("pulse.err")});
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Path("pulse")); }))
        << ReadFile(Path("pulse.err"));
    StartRecorder();
}

void World::StartRecorder() {
    Start(recorder, {{"parec", "-d", "mix.monitor", "--format=s16le", "--rate=22050", "--channels=2",
                      "--latency-msec=20", "--raw"},
                     Environment(),
                     Recording(),
                     Path("parec.err")});
    // More than 0.1 s means over 8820 bytes on disk, which shows that sound really flows from the
    // sink to the file before a test goes on.
    ASSERT_TRUE(Eventually([&] { return Position() > 0.1; })) << ReadFile(Path("parec.err"));
}

void World::StartFestival() {
    std::filesystem::create_directories(Path("no-sox"));
    WriteFile(Path("no-sox/sox"), "#!/bin/sh\nexit 127\n");
    std::filesystem::permissions(Path("no-sox/sox"), std::filesystem::perms::owner_all);
    std::vector<std::string> env = Environment();
    // Replaces the PATH entry, putting the stub's folder ahead of /usr/bin so that a lookup of sox
    // finds the stub.
    env.back() = "PATH=" + Path("no-sox") + ":/usr/bin:/bin";
    const int port = FreePort();
    Start(festival, {{"festival", "--server", "(set! server_port " + std::to_string(port) + ")"},
                     env,
                     Path("festival.out"),
                     Path("festival.err")});
    // Festival is ready once it accepts a connection, which can be some time after its process
    // starts.
    ASSERT_TRUE(Eventually([&] { return Listening(port); })) << ReadFile(Path("festival.err"));
    WriteFile(Path("conf/modules/festival.conf"), "FestivalServerPort " + std::to_string(port) + "\n");
}

// Needs the right to mount. Call it before anything is started: HandOver switches a child's user
// only once this number is set, and those already running would keep the test's own.
void World::RunAsOwnUser() {
    user = OwnUser();
    // Left by an earlier process of the same number, should there be one.
    EXPECT_TRUE(EndUser(user));
    // The bus looks each client's user up in the password database (for
    // its groups) and drops one it cannot find: the user has an entry, in
    // copies of the machine's files bound over them in the test's own
    // mount namespace, which no other process on the machine sees.
    const std::string name = "voltiphon-test-" + std::to_string(user);
    const std::string id = std::to_string(user);
    // For user 1234 the added line is voltiphon-test-1234:x:1234:1234:: followed by the test's
    // folder as home and a shell that refuses logins.
    WriteFile(Path("passwd"), ReadFile("/etc/passwd") + name + ":x:" + id + ":" + id + "::" + dir.path +
                                  ":/usr/sbin/nologin\n");
    WriteFile(Path("group"), ReadFile("/etc/group") + name + ":x:" + id + ":\n");
    for (const char* file : {"passwd", "group"}) {
        // The bus and others running as the new user must be able to read these, whatever the
        // umask made of them.
        chmod(Path(file).c_str(), 0644);
        const std::string over = std::string("/etc/") + file;
        ASSERT_EQ(mount(Path(file).c_str(), over.c_str(), nullptr, MS_BIND, nullptr), 0)
            << over << ": " << std::strerror(errno);
        // Noted only after the mount succeeded, so the destructor unmounts just what was really
        // bound.
        bound.push_back(over);
    }
}

// Runs before each start and not just once, because files the test has written since the last one
// still belong to the test's user. With no own user it does nothing.
void World::HandOver(Launch& launch) {
    if (user != 0) {
        // A file another process of the world removes meanwhile is let be.
        std::error_code error;
        // lchown changes a symbolic link itself and not its target, so nothing outside the folder
        // changes owner.
        EXPECT_EQ(lchown(dir.path.c_str(), user, user), 0) << dir.path;
        for (std::filesystem::recursive_directory_iterator entry(dir.path, error), end;
             !error && entry != end; entry.increment(error))
            if (lchown(entry->path().c_str(), user, user) != 0) {
                EXPECT_EQ(errno, ENOENT) << entry->path();
            }
        // As the user's own runtime folder is: the services refuse one that others may enter.
        if (std::filesystem::exists(Path("run"))) chmod(Path("run").c_str(), 0700);
        // A local copy, so that the lambda holds the number itself and not a pointer to the world.
        const uid_t uid = user;
        launch.before_exec = [uid] { return BecomeUser(uid); };
    }
}

// Takes the launch by value, as HandOver adds the user switch to it before it is moved into the
// child.
void World::Start(Child& child, Launch launch) {
    HandOver(launch);
    child.Start(std::move(launch));
}

// The order is fixed: processes end first, then the bound files are detached, then a server the
// program started is looked up. Without an own user this body stops none of the children itself.
World::~World() {
    if (user != 0) {
        // The program first, as its Child would (a sanitized one looks for
        // leaks at SIGTERM), then each of the world's own, in the reverse
        // of their start; then whatever they started (the accessibility
        // bus, the speech service and its modules).
        for (Child* child :
             {&program, &orca, &display, &server, &festival, &recorder, &pulse, &session, &pipewire, &bus})
            child->Stop();
        EXPECT_TRUE(EndUser(user)) << "processes of the world's user left: " << ProcessesOf(user).size();
    }
    for (const std::string& over : bound) umount2(over.c_str(), MNT_DETACH);
    // A server the program started is not a child of the test's: it ends
    // with its pid file's process.
    if (!user_server) return;
    const std::string pid = ReadFile(Path("run/speech-dispatcher/pid/speech-dispatcher.pid"));
    // To kill, 0 or a negative number means a whole group of processes, and 1 is init.
    if (pid.empty() || std::stoi(pid) <= 1) return;
    // Only while that number is still the world's server's.
    if (ReadFile("/proc/" + std::to_string(std::stoi(pid)) + "/cmdline").find(dir.path) != std::string::npos)
        kill(std::stoi(pid), SIGKILL);
}

// The server's settings in `folder`: those of the world's own server, at
// the socket, or the user's.
static void WriteServerConfig(World& world, const std::string& folder, const std::string& socket,
                              const ServerConfig& config) {
    std::filesystem::create_directories(folder + "/modules");
    std::filesystem::create_directories(world.Path("log"));
    // Overwriting lets a test write the settings again in the same world.
    for (const char* module : {"espeak-ng.conf", "espeak.conf", "flite.conf"})
        std::filesystem::copy_file(std::string("/etc/speech-dispatcher/modules/") + module,
                                   folder + "/modules/" + module,
                                   std::filesystem::copy_options::overwrite_existing);
    WriteFile(folder + "/modules/flite-generic.conf", kGenericConf);
    // Festival is started when the modules text names it and none is running, so a second server
    // in this world shares the first one's port.
    if (std::strstr(config.modules, "sd_festival") != nullptr && !world.festival.Running())
        world.StartFestival();
    // Sending the service to its own sink puts its speech in the right channel. Queued and
    // Languages parse the log, so the level matters to them.
    WriteFile(folder + "/speechd.conf",
              std::string("CommunicationMethod \"unix_socket\"\n") + "SocketPath \"" + socket +
                  "\"\nLogLevel 5\nLogDir \"" + world.Path("log") + "\"\nAudioOutputMethod \"pulse\"\n" +
                  "AudioPulseDevice \"service\"\nTimeout 60\n" + config.modules + config.extra);
}

// Writes settings under HOME and starts nothing. The flag makes StartProgram leave out
// SPEECHD_ADDRESS, and makes the destructor look for a server through its pid file.
void World::UserServer(const ServerConfig& config) {
    user_server = true;
    WriteServerConfig(*this, Path(".config/speech-dispatcher"), "default", config);
}

void World::StartServer(const ServerConfig& config) {
    // A socket left by an earlier server would satisfy the wait below before the new one listens.
    std::filesystem::remove(Socket());
    WriteServerConfig(*this, Path("conf"), Socket(), config);
    Start(server, {{"speech-dispatcher", "-s", "-t", "60", "-C", Path("conf")},
                   Environment(),
                   Path("server.out"),
                   Path("server.err")});
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Socket()); }))
        << ReadFile(Path("server.err"));
}

void World::StartProgram(std::vector<std::string> extra) {
    std::vector<std::string> env = Environment();
    // Sends the program's sound to the left channel, apart from the service's.
    env.push_back("PULSE_SINK=program");
    if (user_server)
        std::filesystem::create_directories(Path("run"));
    else {
        SwitchOffSpeechService(dir.path);
        env.push_back("SPEECHD_ADDRESS=unix_socket:" + Socket());
    }
    env.insert(env.end(), extra.begin(), extra.end());
    Launch launch({}, env, Path("program.out"), Path("program.err"));
    // Called directly because this launch does not go through World::Start. The run folder is made
    // above, in time to get its owner and mode here.
    HandOver(launch);
    test::StartProgram(program, std::move(launch));
}

void World::StartDesktop() {
    std::filesystem::create_directories(Path("run"));
    StartBus();
    if (testing::Test::HasFatalFailure()) return;
    // A free display number, as the server picks and writes it.
    Start(
        display,
        {{"Xvfb", "-displayfd", "1", "-nolisten", "tcp"}, Environment(), Path("xvfb.out"), Path("xvfb.err")});
    // Waits for the line's end and not just for some text, so that StartOrca cannot read half a
    // number.
    ASSERT_TRUE(Eventually([&] { return ReadFile(Path("xvfb.out")).find('\n') != std::string::npos; }))
        << ReadFile(Path("xvfb.err"));
}

// Needs StartDesktop first, for the bus and the display. An output of "99\n" gives DISPLAY=:99. It
// returns without waiting for Orca to be ready.
void World::StartOrca() {
    std::vector<std::string> env = Environment();
    const std::string number = ReadFile(Path("xvfb.out"));
    env.push_back("DISPLAY=:" + number.substr(0, number.find('\n')));
    Start(orca, {{"orca"}, env, Path("orca.out"), Path("orca.err")});
}

// Seconds recorded so far, the scale on which the other methods take their times. A moment of
// sound is 4 bytes, two channels of 16 bits, so 88200 bytes are 1.0 s. A file that cannot be sized
// counts as 0.
double World::Position() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(Recording(), error);
    return error ? 0 : static_cast<double>(size) / 4 / kRate;
}

// Tells for each frame whether the channel was loud, 0 being the program and 1 the service. The
// whole recording is read again at each call, and an unfinished frame at the end is left out.
std::vector<bool> World::Heard(int channel) const {
    const std::string bytes = ReadFile(Recording());
    std::vector<bool> frames(bytes.size() / 4 / kFrame);
    for (std::size_t f = 0; f < frames.size(); ++f)
        for (int i = 0; i < kFrame && !frames[f]; ++i) {
            std::int16_t sample;
            // Frame 2, sample 5, channel 1 starts at byte ((2 * 220 + 5) * 2 + 1) * 2 = 1782.
            // Copying avoids reading through a pointer that may not be aligned.
            std::memcpy(&sample, bytes.data() + ((f * kFrame + i) * 2 + channel) * 2, 2);
            // One sample above the threshold makes the frame loud and ends its loop.
            frames[f] = std::abs(sample) > 300;
        }
    return frames;
}

// Loud time in seconds, not the span it covers: from 1.0 to 1.5 it looks at frames 100 to 149, and
// 20 loud ones give 0.2. `from` must not be negative; an end past the recording is cut to it.
double World::Sound(int channel, double from, double to) const {
    const std::vector<bool> frames = Heard(channel);
    int count = 0;
    for (std::size_t f = static_cast<std::size_t>(from * 100); f < frames.size() && f < to * 100; ++f)
        count += frames[f];
    return count / 100.0;
}

// Start and end of the first sound at or after `from`, or -1 for both when there is none.
std::pair<double, double> World::FirstSound(int channel, double from) const {
    const std::vector<bool> frames = Heard(channel);
    std::size_t f = static_cast<std::size_t>(from * 100);
    while (f < frames.size() && !frames[f]) ++f;
    if (f >= frames.size()) return {-1, -1};
    std::size_t end = f, quiet = 0;
    // Only 30 quiet frames in a row end the sound, so shorter pauses are bridged. Loud frames 50
    // to 79 and 100 to 109, then silence, give 0.5 and 1.1.
    for (std::size_t g = f; g < frames.size() && quiet < 30; ++g) {
        quiet = frames[g] ? 0 : quiet + 1;
        if (frames[g]) end = g + 1;
    }
    return {f / 100.0, end / 100.0};
}

bool World::Quiet(double quiet) const {
    const double now = Position();
    // The first test keeps the start time above zero, so a recording shorter than the wanted
    // silence is not yet quiet.
    return now > quiet && Sound(0, now - quiet) == 0 && Sound(1, now - quiet) == 0;
}

// Texts in the order the server logged them, each with its priority: "Queueing message |Hello|
// with priority 2" gives "Hello @2".
std::vector<std::string> World::Queued() const {
    const std::string log = ReadFile(Log());
    std::vector<std::string> texts;
    const std::string start = "Queueing message |", end = "| with priority ";
    for (std::size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1)) {
        const std::size_t text = at + start.size(), stop = log.find(end, text);
        // An entry without its closing part may still be being written, so it is left for a later
        // call.
        if (stop == std::string::npos) break;
        texts.push_back(log.substr(text, stop - text) + " @" + log.substr(stop + end.size(), 1));
    }
    return texts;
}

std::vector<std::string> World::Texts() const {
    std::vector<std::string> texts = Queued();
    // Relies on Queued adding a space, an @ and one digit.
    for (std::string& text : texts) text.erase(text.size() - 3);  // " @2"
    return texts;
}

std::vector<std::string> World::Languages() const {
    const std::string log = ReadFile(Log());
    // Language lines logged before the first queued message are skipped.
    const std::size_t first = log.find("Queueing message |");
    if (first == std::string::npos) return {};
    std::vector<std::string> found;
    for (std::size_t at = log.find("\nlanguage=", first); at != std::string::npos;
         at = log.find("\nlanguage=", at + 1))
        found.push_back(log.substr(at + 10, log.find('\n', at + 10) - at - 10));
    return found;
}

}  // namespace voltiphon::test
