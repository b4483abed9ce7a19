// The firewall set-up against a real firewalld (see firewall_sandbox.h): the
// check, the question, the elevated run (this test executable in the place of
// the desktop program, started by a launcher in the place of pkexec) and what
// a viewer in another network namespace can reach.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firewall_sandbox.h"
#include "halvio_core.h"
#include "platform/firewalld.h"
#include "session/firewall.h"
#include "support/core_library.h"
#include "support/temp_folder.h"

namespace {

using hv::FirewallAnswer;
using hv::platform::FirewallServiceState;
using hv::test::FirewallSandbox;
using testing::HasSubstr;

// This namespace is the test's own, so the product's default port is free.
constexpr int kPort = 47831;

// Read through /proc on each call, so it names the binary that is actually running, which the
// service name is derived from.
std::filesystem::path ownExecutable() { return std::filesystem::read_symlink("/proc/self/exe"); }

// The name depends on both path and port, which ServicesOfAnotherPortOrFolderDoNotCount relies on.
std::string serviceFor(int port) { return hv::firewallServiceName(ownExecutable(), port); }

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text ensureFirewall raises ("" when it returns).
std::string failureOf(std::int64_t port, const hv::FirewallQuestion& question) {
  // Only runtime_error is caught; any other exception escapes and fails the test.
  try {
    hv::ensureFirewall(port, question);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return {};
}

// A launcher script in the place of pkexec.
std::filesystem::path launcherScript(const std::filesystem::path& folder, const std::string& body) {
  const auto path = folder / "launcher";
  // The temporary stream is flushed and closed at the end of the statement, before chmod makes the
  // file executable.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// Counts the questions and answers them as told.
struct Asker {
  FirewallAnswer answer = FirewallAnswer::no;
  std::vector<std::string> texts;
  hv::FirewallQuestion question() {
    // The lambda holds this, so the Asker must outlive every question it hands out. Each call
    // records title and text joined by a newline.
    return [this](const std::string& title, const std::string& text) {
      texts.push_back(title + "\n" + text);
      return answer;
    };
  }
};

class FirewallTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each case gets its own temporary folder, which is removed in TearDown.
    folder = hv::test::makeTempFolder("halvio-firewall-case");
    // The elevated run is this executable itself, started by env.
    hv::setFirewallElevation({"env", {}, std::chrono::milliseconds(60'000)});
  }
  void TearDown() override {
    // Resetting the elevation after each case keeps one test's launcher or time limit from leaking
    // into the next.
    hv::setFirewallElevation({});
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
};

TEST_F(FirewallTest, NoFirewalldOnTheBusNeedsNothing) {
  // With only the bus up, no firewalld answers: ensureFirewall asks nothing, firewallRules reports
  // true and configureFirewall returns 0.
  FirewallSandbox sandbox;  // the bus alone
  Asker asker;
  EXPECT_NO_THROW(hv::ensureFirewall(kPort, asker.question()));
  EXPECT_TRUE(asker.texts.empty());
  EXPECT_TRUE(hv::firewallRules(kPort, false));
  EXPECT_EQ(hv::configureFirewall(kPort), 0);
}

TEST_F(FirewallTest, PortOutsideTheRangeIsRefusedBeforeAnything) {
  FirewallSandbox sandbox;
  sandbox.startFirewalld();
  Asker asker;
  // 0 and 65536 sit just outside 1–65535 on each side, and -1 is negative. Each must fail with the
  // range text, exit code 1 and no rules.
  for (const std::int64_t port : {0LL, -1LL, 65536LL}) {
    EXPECT_EQ(failureOf(port, asker.question()), "Port 1–65535 arasında olmalı.");
    EXPECT_EQ(hv::configureFirewall(port), 1);
    EXPECT_FALSE(hv::firewallRules(port, true));
  }
  EXPECT_TRUE(asker.texts.empty());
  // serviceFile of any name gives a path in the services folder, and that folder staying empty
  // shows no definition was written.
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.serviceFile("x").parent_path()));
}

// The question's answers, each as the desktop program gives it through the
// permission callback, and what "start" does after them.
struct AnswerCase {
  const char* name;
  std::int32_t callbackAnswer;
  const char* error;
};

class StartAnswerTest : public FirewallTest, public testing::WithParamInterface<AnswerCase> {};

struct Program {
  std::int32_t answer = 0;
  std::mutex lock;
  std::vector<nlohmann::json> questions;
  std::vector<std::string> approvals;
  // Text that parses as a JSON object counts as a question and gets the configured answer.
  // Anything else is recorded as an approval prompt and answered 0.
  static std::int32_t ask(void* context, const char16_t* label) {
    auto* self = static_cast<Program*>(context);
    const std::string text = hv::test::utf8(label);
    // The lock guards both vectors in case the callback comes from more than one thread.
    std::lock_guard guard(self->lock);
    const auto question = nlohmann::json::parse(text, nullptr, false);
    if (question.is_object()) {
      self->questions.push_back(question);
      return self->answer;
    }
    self->approvals.push_back(text);
    return 0;
  }
};

// The reply is released with hv_free after it is parsed; parse throws if the reply is not JSON.
nlohmann::json command(void* host, const nlohmann::json& request) {
  const std::u16string text = hv::test::utf16(request.dump());
  char16_t* reply = hv_host_command(host, text.c_str());
  auto parsed = nlohmann::json::parse(hv::test::utf8(reply));
  hv_free(reply);
  return parsed;
}

TEST_P(StartAnswerTest, StartAsksOnceAndOnlyYesOpensTheListener) {
  FirewallSandbox sandbox;
  sandbox.startFirewalld();
  Program program;
  program.answer = GetParam().callbackAnswer;
  // program is passed as the callback's context, so it must outlive the host. hv_close ends the
  // host before any check, so a failed assertion cannot leave it open.
  void* host = hv_host(nullptr, &Program::ask, &program, hv::test::utf16(folder.string()).c_str());
  ASSERT_NE(host, nullptr);
  const auto reply = command(host, {{"Kind", "start"}, {"Port", kPort}});
  const auto info = command(host, {{"Kind", "info"}});
  hv_close(host);

  // Exactly one question whatever the answer, and no approval prompt.
  ASSERT_EQ(program.questions.size(), 1u);
  EXPECT_TRUE(program.approvals.empty());
  const auto& question = program.questions[0];
  EXPECT_EQ(question.value("Kind", ""), "firewall-question");
  EXPECT_EQ(question.value("Title", ""), "Halvio · Erişim izinleri");
  EXPECT_THAT(question.value("Text", ""), HasSubstr("güvenlik duvarı (firewalld)"));
  EXPECT_THAT(question.value("Text", ""), HasSubstr("TCP bağlantı noktası: 47831\n"));
  EXPECT_THAT(question.value("Text", ""), testing::Not(HasSubstr("Defender")));

  if (GetParam().error == nullptr) {
    EXPECT_FALSE(reply.contains("Error")) << reply;
    EXPECT_TRUE(info.value("Running", false));
    // Only the Yes case puts the service in the zone; every refusal leaves it missing, not merely
    // outside the zone.
    EXPECT_EQ(hv::platform::firewallServiceState(serviceFor(kPort)), FirewallServiceState::inZone);
  } else {
    EXPECT_EQ(reply.value("Error", ""), GetParam().error);
    EXPECT_FALSE(info.value("Running", true));
    EXPECT_EQ(hv::platform::firewallServiceState(serviceFor(kPort)), FirewallServiceState::missing);
  }
}

// 1 is the only yes. 0 and 15 give the refusal text, and -1 gives the longer text that names TCP
// 47831. Each case's name field becomes the test name suffix.
INSTANTIATE_TEST_SUITE_P(
    Answers, StartAnswerTest,
    testing::Values(AnswerCase{"Yes", 1, nullptr},
                    AnswerCase{"No", 0, "Erişim izni verilmedi; paylaşım başlatılmadı."},
                    // Approval bits are no answer to this question.
                    AnswerCase{"ApprovalBits", 15, "Erişim izni verilmedi; paylaşım başlatılmadı."},
                    AnswerCase{"NobodyToAsk", -1,
                               "Güvenlik duvarı izni sorulamadı (ekran yok); paylaşım başlatılmadı. TCP 47831 ve "
                               "UDP bağlantı noktalarını güvenlik duvarında (firewalld) kendiniz açın."}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(FirewallTest, WithoutAProgramTheQuestionCountsAsNo) {
  FirewallSandbox sandbox;
  sandbox.startFirewalld();
  // With no callback and no context the start must still fail with the refusal text, and an empty
  // question gives the same text from ensureFirewall.
  void* host = hv_host(nullptr, nullptr, nullptr, hv::test::utf16(folder.string()).c_str());
  ASSERT_NE(host, nullptr);
  const auto reply = command(host, {{"Kind", "start"}, {"Port", kPort}});
  hv_close(host);
  EXPECT_EQ(reply.value("Error", ""), "Erişim izni verilmedi; paylaşım başlatılmadı.");
  EXPECT_EQ(failureOf(kPort, {}), "Erişim izni verilmedi; paylaşım başlatılmadı.");
}

TEST_F(FirewallTest, YesDefinesTheServiceAndAViewerElsewhereGetsThrough) {
  FirewallSandbox sandbox;
  sandbox.startFirewalld();
  hv::test::OtherNamespace viewer;
  // Before: the firewall turns the connection away before TCP could answer
  // that nothing listens (which would be ECONNREFUSED).
  EXPECT_EQ(viewer.connectBack(kPort), EHOSTUNREACH);

  Asker asker;
  asker.answer = FirewallAnswer::yes;
  // ASSERT, because the checks below read files that are only written on success.
  ASSERT_NO_THROW(hv::ensureFirewall(kPort, asker.question()));
  EXPECT_EQ(asker.texts.size(), 1u);

  const std::string service = serviceFor(kPort);
  EXPECT_EQ(hv::platform::firewallServiceState(service), FirewallServiceState::inZone);
  const std::string definition = readText(sandbox.serviceFile(service));
  EXPECT_THAT(definition, HasSubstr("<port port=\"47831\" protocol=\"tcp\"/>"));
  EXPECT_THAT(definition, HasSubstr("<port port=\"1-65535\" protocol=\"udp\"/>"));
  EXPECT_THAT(sandbox.zoneFile(), HasSubstr("<service name=\"" + service + "\"/>"));

  // Now nothing is listening yet: the kernel's own refusal gets through.
  EXPECT_EQ(viewer.connectBack(kPort), ECONNREFUSED);
  void* host = hv_host(nullptr, nullptr, nullptr, hv::test::utf16(folder.string()).c_str());
  ASSERT_NE(host, nullptr);
  const auto reply = command(host, {{"Kind", "start"}, {"Port", kPort}});
  EXPECT_TRUE(reply.value("Running", false)) << reply;
  // With the host listening on kPort, the same connection now completes, so the zone lets the port
  // through.
  EXPECT_EQ(viewer.connectBack(kPort), 0);
  hv_close(host);

  // In place now: no second question.
  EXPECT_NO_THROW(hv::ensureFirewall(kPort, asker.question()));
  EXPECT_EQ(asker.texts.size(), 1u);
}

TEST_F(FirewallTest, ADefinedServiceOutsideTheZoneIsAddedNotDefinedAgain) {
  FirewallSandbox sandbox;
  const std::string service = serviceFor(kPort);
  // The service file exists but the zone does not list it, which gives the notInZone state.
  sandbox.defineService(service, kPort, "defined by the user", false);
  sandbox.startFirewalld();
  const std::string before = readText(sandbox.serviceFile(service));

  EXPECT_EQ(hv::platform::firewallServiceState(service), FirewallServiceState::notInZone);
  EXPECT_FALSE(hv::firewallRules(kPort, false));
  EXPECT_EQ(hv::configureFirewall(kPort), 0);
  EXPECT_EQ(hv::platform::firewallServiceState(service), FirewallServiceState::inZone);
  // A byte-identical file shows the user's definition was only added to the zone, not rewritten.
  EXPECT_EQ(readText(sandbox.serviceFile(service)), before);
  EXPECT_THAT(sandbox.zoneFile(), HasSubstr("<service name=\"" + service + "\"/>"));
  // Configuring again changes nothing and still succeeds.
  EXPECT_EQ(hv::configureFirewall(kPort), 0);
}

TEST_F(FirewallTest, ServicesOfAnotherPortOrFolderDoNotCount) {
  FirewallSandbox sandbox;
  // One service for kPort + 1 at this path and one for kPort under another folder; only the first
  // matches, and only for its own port.
  sandbox.defineService(serviceFor(kPort + 1), kPort + 1, "another port", true);
  sandbox.defineService(hv::firewallServiceName(ownExecutable().parent_path() / "other" / "Halvio", kPort), kPort,
                        "another folder", true);
  sandbox.startFirewalld();
  EXPECT_TRUE(hv::firewallRules(kPort + 1, false));
  EXPECT_FALSE(hv::firewallRules(kPort, false));
  Asker asker;
  // Nothing matches kPort, so the question is asked once, and the default answer of no gives the
  // refusal text.
  EXPECT_EQ(failureOf(kPort, asker.question()), "Erişim izni verilmedi; paylaşım başlatılmadı.");
  EXPECT_EQ(asker.texts.size(), 1u);
}

TEST_F(FirewallTest, AnExecutablePathWithAQuoteAndBlanksTravelsAsOneArgument) {
  FirewallSandbox sandbox;
  sandbox.startFirewalld();
  // A quote, double quotes, a semicolon and $(...) would split or run if the path passed through a
  // shell; the copy must still arrive as one argument.
  const auto odd = folder / "it's a \"folder\"; $(true)" / "Halvio test";
  std::filesystem::create_directories(odd.parent_path());
  std::filesystem::copy_file(ownExecutable(), odd);
  // The elevated run now executes the copy instead of this binary.
  hv::setFirewallElevation({"env", odd, std::chrono::milliseconds(60'000)});

  Asker asker;
  asker.answer = FirewallAnswer::yes;
  ASSERT_NO_THROW(hv::ensureFirewall(kPort, asker.question()));
  // The copy named its service after its own path: the same name as here.
  EXPECT_EQ(hv::platform::firewallServiceState(hv::firewallServiceName(odd, kPort)), FirewallServiceState::inZone);
  // The name under this binary's path stays missing, so the service came from the copy's own run.
  EXPECT_EQ(hv::platform::firewallServiceState(serviceFor(kPort)), FirewallServiceState::missing);
}

// Elevated runs that do not put the service in place, each with its text.
struct RunCase {
  const char* name;
  const char* script;
  const char* error;
};

class ElevatedRunTest : public FirewallTest, public testing::WithParamInterface<RunCase> {};

TEST_P(ElevatedRunTest, FailsWithItsText) {
  FirewallSandbox sandbox;
  sandbox.startFirewalld();
  const std::string script = GetParam().script;
  // An empty script selects a launcher path that does not exist; otherwise the body is written as
  // an executable sh launcher.
  hv::setFirewallElevation({script.empty() ? (folder / "no-such-launcher").string()
                                           : launcherScript(folder, script).string(),
                            {}, std::chrono::milliseconds(60'000)});
  Asker asker;
  asker.answer = FirewallAnswer::yes;
  EXPECT_EQ(failureOf(kPort, asker.question()), GetParam().error);
  EXPECT_EQ(hv::platform::firewallServiceState(serviceFor(kPort)), FirewallServiceState::missing);
}

// A missing launcher and exits 126 and 127 give the not-approved text. Exit 0, exit 1 and death by
// SIGKILL give the could-not-add text.
INSTANTIATE_TEST_SUITE_P(
    Runs, ElevatedRunTest,
    testing::Values(RunCase{"LauncherMissing", "", "Güvenlik duvarı izni onaylanmadı."},
                    RunCase{"AuthenticationDismissed", "exit 126", "Güvenlik duvarı izni onaylanmadı."},
                    RunCase{"NotAuthorised", "exit 127", "Güvenlik duvarı izni onaylanmadı."},
                    RunCase{"EndsWithoutTheService", "exit 0",
                            "Ağ izni eklenemedi. Kurumsal güvenlik ilkesi izin vermiyor olabilir."},
                    RunCase{"EndsWithOne", "exit 1",
                            "Ağ izni eklenemedi. Kurumsal güvenlik ilkesi izin vermiyor olabilir."},
                    RunCase{"KilledBySignal", "kill -9 $$",
                            "Ağ izni eklenemedi. Kurumsal güvenlik ilkesi izin vermiyor olabilir."}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST_F(FirewallTest, AnElevatedRunThatOutlastsTheWaitIsGivenUp) {
  FirewallSandbox sandbox;
  sandbox.startFirewalld();
  const auto pidFile = folder / "pid";
  // The launcher writes its own pid and then execs sleep, so the pid file names the process still
  // running after the 300 ms limit.
  hv::setFirewallElevation(
      {launcherScript(folder, "echo $$ > '" + pidFile.string() + "'; exec sleep 600").string(), {},
       std::chrono::milliseconds(300)});
  Asker asker;
  asker.answer = FirewallAnswer::yes;
  EXPECT_EQ(failureOf(kPort, asker.question()), "Ağ izni işlemi zamanında tamamlanmadı; paylaşımı yeniden deneyin.");
  // The run was left running; this test started it and ends it.
  pid_t pid = 0;
  // Up to 500 reads 20 ms apart, about 10 s. A read that finds nothing leaves pid at 0, so the
  // loop goes on.
  for (int attempt = 0; attempt < 500 && pid == 0; ++attempt) {
    std::ifstream(pidFile) >> pid;
    if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The process is killed here because the failed call left it running.
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
}

}  // namespace
