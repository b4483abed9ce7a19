// The updater end to end: an update published with `halvio-cloud update
// publish` is found by a check, installed by the runner beside the running
// version, and applied once the program (here a forked child that runs the
// install) has ended: `current` then names the new version and the new
// program is started. A flipped byte in the package or the signature is
// refused and leaves `current` as it was.
#include <gmock/gmock.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "notifications/update_runner.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(fs::path const& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(fs::path const& file, std::string const& text, mode_t mode = 0644) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  ::chmod(file.c_str(), mode);
}

int run(std::string const& program, std::vector<std::string> arguments) {
  hv::test::ChildProcess child(program, std::move(arguments));
  int const status = child.wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the install in a forked child, as the program would, and ends it: the
// apply step waits for that child. The result comes back through a pipe.
nlohmann::json installFromChild(nativeui::UpdateRun const& updateRun) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  pid_t const child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string text;
    try {
      text = nativeui::runUpdateScript("Install", updateRun).dump();
    } catch (std::exception const& error) {
      text = nlohmann::json{{"thrown", error.what()}}.dump();
    }
    (void)!::write(pipeFds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  ::close(pipeFds[0]);
  ::waitpid(child, nullptr, 0);
  return nlohmann::json::parse(text);
}

class UpdateInstallTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    cloud_ = new hv::test::CloudServer(false);
    cloud_->start();
  }
  static void TearDownTestSuite() {
    delete cloud_;
    cloud_ = nullptr;
  }

  void SetUp() override {
    folder_ = hv::test::makeTempFolder("update-install");
    ::chmod(folder_.c_str(), 0755);
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    ::unsetenv("HALVIO_CLOUD_CONFIG");
    key_ = folder_ / "signing.pem";
    ASSERT_EQ(run("/usr/bin/openssl", {"genpkey", "-algorithm", "ed25519", "-out", key_.string()}), 0);
    // The installed version 1.0.0, laid out as the updater expects.
    root_ = folder_ / "install";
    app_ = root_ / "versions" / "1.0.0";
    fs::create_directories(app_);
    makeVersion(app_, "1.0.0");
    ASSERT_EQ(run("/usr/bin/openssl", {"pkey", "-in", key_.string(), "-pubout", "-out",
                                      (app_ / "update-key.pem").string()}),
              0);
    // The client configuration and its authority, copied together.
    fs::copy_file(cloud_->configPath(), app_ / "cloud.json");
    fs::copy_file(cloud_->caFile(), app_ / "ca.pem");
    fs::create_directory_symlink("versions/1.0.0", root_ / "current");

    updateRun_.script = app_ / "Update.sh";
    updateRun_.appFolder = app_;
    updateRun_.fallbackFolder = folder_;
    updateRun_.timeout = std::chrono::seconds(200);
  }
  void TearDown() override {
    ::unsetenv("HALVIO_CLOUD_CONFIG");
    fs::remove_all(folder_);
  }

  // A program folder of that version: the updater, version.json and a
  // stand-in program that notes its start beside the versions.
  void makeVersion(fs::path const& folder, std::string const& version) {
    fs::copy_file(hv::test::binaryPath("Update.sh"), folder / "Update.sh", fs::copy_options::overwrite_existing);
    ::chmod((folder / "Update.sh").c_str(), 0644);
    write(folder / "version.json", nlohmann::json{{"Version", version}}.dump());
    write(folder / "Halvio", "#!/bin/sh\npwd -P > ../../started\n", 0755);
  }

  // Packs version `version` and publishes it; `shape` may add to the
  // staging folder and to tar's arguments.
  void publish(std::string const& version,
               std::function<void(fs::path const&, std::vector<std::string>&)> const& shape = {}) {
    auto const staging = folder_ / ("package-" + version);
    fs::remove_all(staging);
    fs::create_directories(staging);
    makeVersion(staging, version);
    auto const package = folder_ / ("package-" + version + ".tar.gz");
    std::vector<std::string> arguments = {"-czf", package.string(), "-C", staging.string(), "."};
    if (shape) shape(staging, arguments);
    ASSERT_EQ(run("/bin/tar", arguments), 0);
    ASSERT_EQ(run("halvio-cloud", {"update", "publish", "--data", cloud_->dataFolder().string(), "--key", key_.string(),
                                   "--version", version, "--display-version", version + " (test)", package.string()}),
              0);
  }

  fs::path current() const { return fs::read_symlink(root_ / "current"); }

  // Waits (bounded) for the apply step to note the new program's start.
  bool waitForStart() const {
    for (int i = 0; i < 600; ++i) {
      if (fs::exists(root_ / "started")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void flipByte(fs::path const& file, std::size_t at) {
    std::string bytes = slurp(file);
    bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x01);
    write(file, bytes);
  }

  static hv::test::CloudServer* cloud_;
  fs::path folder_, key_, root_, app_;
  nativeui::UpdateRun updateRun_;
};

hv::test::CloudServer* UpdateInstallTest::cloud_ = nullptr;

TEST_F(UpdateInstallTest, APublishedUpdateIsFoundInstalledAndAppliedOnceTheProgramEnds) {
  publish("1.0.0");
  EXPECT_EQ(nativeui::runUpdateScript("Check", updateRun_), (nlohmann::json{{"Available", false}}));

  publish("1.1.0");
  EXPECT_EQ(nativeui::runUpdateScript("Check", updateRun_),
            (nlohmann::json{{"Available", true}, {"Version", "1.1.0"}, {"DisplayVersion", "1.1.0 (test)"}}));

  auto const result = installFromChild(updateRun_);
  EXPECT_EQ(result, (nlohmann::json{{"Ready", true}, {"ApplySpawnAttempted", true}, {"Version", "1.1.0"}}));
  ASSERT_TRUE(waitForStart());
  EXPECT_EQ(current(), fs::path("versions/1.1.0"));
  EXPECT_EQ(slurp(root_ / "started"), fs::canonical(root_ / "versions" / "1.1.0").string() + "\n");
  EXPECT_EQ(slurp(root_ / "versions" / "1.1.0" / "version.json"), R"({"Version":"1.1.0"})");
  // The old version stays; nothing of the download is left behind.
  EXPECT_TRUE(fs::exists(app_ / "Halvio"));
  for (auto const& entry : fs::directory_iterator(root_))
    EXPECT_THAT(entry.path().filename().string(), testing::Not(testing::StartsWith(".update")));
}

TEST_F(UpdateInstallTest, AFlippedByteInPackageOrSignatureIsRefusedAndCurrentStays) {
  auto const updates = cloud_->dataFolder() / "updates";
  struct Case {
    char const* name;
    std::function<void()> spoil;
    std::string error;
  };
  std::vector<Case> const cases = {
      {"package", [&] { flipByte(updates / "halvio-1.2.0.tar.gz", 100); }, "Güncelleme paketi doğrulanamadı."},
      {"signature", [&] { flipByte(updates / "manifest.json.sig", 7); }, "Güncelleme imzası doğrulanamadı."},
      {"manifest", [&] { flipByte(updates / "manifest.json", 2); }, "Güncelleme imzası doğrulanamadı."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    publish("1.2.0");
    c.spoil();
    EXPECT_EQ(installFromChild(updateRun_), (nlohmann::json{{"ApplySpawnAttempted", false}, {"Error", c.error}, {"Ready", false}}));
    EXPECT_EQ(current(), fs::path("versions/1.0.0"));
    EXPECT_FALSE(fs::exists(root_ / "versions" / "1.2.0"));
  }
  // A check reports the bad signature as its error.
  EXPECT_EQ(nativeui::runUpdateScript("Check", updateRun_),
            (nlohmann::json{{"Error", "Güncelleme imzası doğrulanamadı."}}));
}

TEST_F(UpdateInstallTest, AnyOtherLayoutHasNoUpdate) {
  publish("1.3.0");
  fs::remove(root_ / "current");
  fs::create_directory_symlink("versions/elsewhere", root_ / "current");
  EXPECT_EQ(nativeui::runUpdateScript("Check", updateRun_), (nlohmann::json{{"Available", false}}));
  EXPECT_EQ(installFromChild(updateRun_),
            (nlohmann::json{{"ApplySpawnAttempted", false}, {"Error", "Bu kurulum otomatik olarak güncellenemiyor."}, {"Ready", false}}));
}

// A validly signed package whose members would reach outside the version's
// folder is refused before anything is unpacked.
TEST_F(UpdateInstallTest, MembersThatLeadOutsideTheFolderAreRefused) {
  auto const outside = folder_ / "outside.txt";
  write(outside, "dışarıda");
  struct Case {
    char const* name;
    std::function<void(fs::path const&, std::vector<std::string>&)> shape;
  };
  std::vector<Case> const cases = {
      {"absolute name", [&](fs::path const&, std::vector<std::string>& args) {
         args.insert(args.begin(), "-P");
         args.push_back(outside.string());
       }},
      {"dot-dot step", [&](fs::path const& staging, std::vector<std::string>& args) {
         write(staging / "extra", "x");
         args.push_back("--transform=s,^\\./extra$,./lib/../../extra,");
       }},
      {"absolute symbolic link", [&](fs::path const& staging, std::vector<std::string>&) {
         fs::create_symlink(outside, staging / "link");
       }},
      {"symbolic link climbing out", [&](fs::path const& staging, std::vector<std::string>&) {
         fs::create_directories(staging / "lib");
         fs::create_symlink("../../outside.txt", staging / "lib" / "link");
       }},
      // "d/e" looks one folder deep, but d is the top itself: e leads to versions/.
      {"link inside a folder that is a link", [&](fs::path const& staging, std::vector<std::string>& args) {
         fs::create_directories(staging / "real");
         fs::create_symlink("..", staging / "real" / "e");
         fs::create_symlink(".", staging / "d");
         args.push_back("--transform=s,^\\./real/e$,./d/e,");
         args.push_back("--sort=name");
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    publish("1.4.0", c.shape);
    EXPECT_EQ(installFromChild(updateRun_),
              (nlohmann::json{{"ApplySpawnAttempted", false},
                              {"Error", "Güncelleme paketinde klasörünün dışını gösteren bir öğe var."},
                              {"Ready", false}}));
    EXPECT_EQ(current(), fs::path("versions/1.0.0"));
    EXPECT_FALSE(fs::exists(root_ / "versions" / "1.4.0"));
  }
  // Members that are neither files, folders nor links are not unpacked.
  std::vector<std::string> kinds = {"FIFO"};
  if (::mknod((folder_ / "probe").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) kinds.push_back("character device");
  for (std::string const& kind : kinds) {
    SCOPED_TRACE(kind);
    publish("1.4.0", [&](fs::path const& staging, std::vector<std::string>&) {
      auto const node = staging / "node";
      if (kind == "FIFO") {
        ASSERT_EQ(::mkfifo(node.c_str(), 0644), 0);
      } else {
        ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
      }
    });
    EXPECT_EQ(installFromChild(updateRun_),
              (nlohmann::json{{"ApplySpawnAttempted", false},
                              {"Error", "Güncelleme paketinde dosya, klasör ya da bağlantı olmayan bir öğe var."},
                              {"Ready", false}}));
    EXPECT_FALSE(fs::exists(root_ / "versions" / "1.4.0"));
  }
  // Links that stay inside are kept as they are, also through a link to a folder.
  publish("1.4.0", [](fs::path const& staging, std::vector<std::string>&) {
    fs::create_directories(staging / "lib");
    write(staging / "lib" / "libx.so.1", "x");
    fs::create_symlink("libx.so.1", staging / "lib" / "libx.so");
    fs::create_directories(staging / "bin");
    fs::create_symlink("../lib/libx.so", staging / "bin" / "libx");
    fs::create_symlink("lib", staging / "modules");
    fs::create_symlink("../bin/libx", staging / "lib" / "back");
  });
  EXPECT_EQ(installFromChild(updateRun_), (nlohmann::json{{"Ready", true}, {"ApplySpawnAttempted", true}, {"Version", "1.4.0"}}));
  EXPECT_EQ(fs::read_symlink(root_ / "versions" / "1.4.0" / "bin" / "libx"), fs::path("../lib/libx.so"));
  ASSERT_TRUE(waitForStart());
}

// An install killed midway (here while its download hangs) leaves its stage
// folder; the next check removes it, and leaves the stage of a live install.
TEST_F(UpdateInstallTest, AKilledInstallsStageIsRemovedByTheNextCheck) {
  publish("1.5.0");
  // A server that takes the connection and never answers.
  int const silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  auto const hanging = folder_ / "hanging.json";
  write(hanging, nlohmann::json{{"hosts", {{"functions", "127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                                                             "/functions"}}}}
                     .dump());
  pid_t const install = hv::test::spawnProgram(
      "/bin/sh",
      {(app_ / "Update.sh").string(), "-Mode", "Install", "-AppFolder", app_.string(), "-ResultFile",
       (folder_ / "killed.json").string(), "-ParentPid", std::to_string(::getpid())},
      {"HALVIO_CLOUD_CONFIG=" + hanging.string(), "PATH=/usr/bin:/bin"});
  auto const stages = [&] {
    std::vector<fs::path> found;
    for (auto const& entry : fs::directory_iterator(root_))
      if (entry.path().filename().string().starts_with(".update.")) found.push_back(entry.path());
    return found;
  };
  for (int i = 0; i < 600 && stages().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(stages().size(), 1u);
  ::kill(install, SIGKILL);
  ::waitpid(install, nullptr, 0);
  ::close(silent);  // its download ends too
  fs::path const killed = stages().front();
  write(killed / "package", std::string(4096, 'x'));

  // A stage whose maker still runs (this test) stays.
  std::ifstream stat("/proc/self/stat");
  std::string const text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string started;
  for (int i = 0; i < 20; ++i) fields >> started;
  fs::path const live = root_ / (".update." + std::to_string(::getpid()) + "-" + started + ".abcdef");
  fs::create_directory(live);

  EXPECT_EQ(nativeui::runUpdateScript("Check", updateRun_),
            (nlohmann::json{{"Available", true}, {"Version", "1.5.0"}, {"DisplayVersion", "1.5.0 (test)"}}));
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(live));
}

// The team layout: the program's folder holds no configuration, and
// HALVIO_CLOUD_CONFIG names one with its authority beside it ("caFile":
// "ca.pem"). The updater finds the authority where the core does.
TEST_F(UpdateInstallTest, TheAuthorityIsFoundBesideTheConfigurationTheEnvironmentNames) {
  publish("1.6.0");
  fs::remove(app_ / "cloud.json");
  fs::remove(app_ / "ca.pem");
  auto const team = folder_ / "team";
  fs::create_directories(team);
  auto config = cloud_->config();
  config["caFile"] = "ca.pem";
  write(team / "cloud.json", config.dump());
  fs::copy_file(cloud_->caFile(), team / "ca.pem");
  ::setenv("HALVIO_CLOUD_CONFIG", (team / "cloud.json").c_str(), 1);
  EXPECT_EQ(nativeui::runUpdateScript("Check", updateRun_),
            (nlohmann::json{{"Available", true}, {"Version", "1.6.0"}, {"DisplayVersion", "1.6.0 (test)"}}));
}

}  // namespace
