// The support centre end to end: the main window with the real core library
// signed in to the local back end. A ticket sent from the dialog is stored as
// typed, the administrator's answer shows after the next refresh, nobody else
// sees the ticket, and the back end's refusal reaches the user.
#include <gmock/gmock.h>
#include <QApplication>
#include <sys/wait.h>

#include "account/account.h"
#include "account_fixture.h"
#include "cloud/account_store.h"
#include "common.h"
#include "google_users.h"
#include "shell/jobs.h"
#include "signed_in_core.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/temp_folder.h"
#include "ui_test_support.h"

using nlohmann::json;

namespace accounttest {
namespace {

class SupportEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    owner_ = new hv::test::GoogleUser(storeNewSignIn("Destek Sahibi"));
    other_ = new hv::test::GoogleUser(hv::test::newGoogleUser(hv::test::CloudServer::shared(), "Başka Kişi"));
    loadRealCore();
  }
  void TearDown() override { closeMain(main); }
  bool waitFor(std::function<bool()> const& done) { return uitest::pumpUntil(done, std::chrono::seconds(30)); }
  void tick() {
    main->refreshAccount();
    ASSERT_TRUE(waitFor([&] { return !main->parts().account.accountBusy; }));
  }
  // The tickets as the back end gives them to `user`.
  static json ticketsOf(hv::test::GoogleUser const& user) {
    hv::test::signInAs(&user);
    return hv::callAccount({{"action", "profile"}}).at("support");
  }

  // The window signed in, its timer stopped (the tests tick), on the support page.
  void openSupportPage() {
    main = std::make_unique<nativeui::Main>(false);
    ASSERT_TRUE(waitFor([&] { return main->parts().account.signedIn && !main->parts().account.accountBusy; }));
    main->parts().account.accountTimer.Stop();
    main->showSupport();
    ASSERT_TRUE(main->parts().support.supportPage);
  }

  static inline hv::test::GoogleUser* owner_ = nullptr;
  static inline hv::test::GoogleUser* other_ = nullptr;
  std::unique_ptr<nativeui::Main> main;
};

TEST_F(SupportEndToEndTest, ADialogTicketIsStoredAsTypedAndItsAnswerShows) {
  ASSERT_NO_FATAL_FAILURE(openSupportPage());

  main->createSupportTicket();
  ASSERT_TRUE(waitFor([&] { return static_cast<bool>(openDialog(main->window)); }));
  auto dialog = openDialog(main->window);
  auto const boxes = textBoxesIn(dialog);
  ASSERT_EQ(boxes.size(), 2u);
  std::u16string const subject = u"  Ses gelmiyor \U0001F600 ";
  std::u16string const message = u"Birinci satır\rİkinci satır  ";
  boxes[0].Text(subject);
  boxes[1].Text(message);
  uitest::drain();
  uitest::click(main->window, buttonIn(dialog, u"Talebi gönder"));
  ASSERT_TRUE(waitFor([&] { return !openDialog(main->window) && !main->parts().account.accountBusy && main->parts().account.accountStatus.size(); }));
  EXPECT_EQ(main->parts().account.accountStatus, u"İşlem tamamlandı.");
  ASSERT_TRUE(waitFor([&] { return !main->parts().account.accountBusy; }));

  auto const stored = ticketsOf(*owner_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["subject"], nativeui::toUtf8(subject));
  EXPECT_EQ(stored[0]["message"], nativeui::toUtf8(message));
  EXPECT_EQ(ticketsOf(*other_), json::array());

  hv::test::ChildProcess answer("halvio-cloud", {"ticket", "reply", "--data",
                                                 hv::test::CloudServer::shared().dataFolder().string(),
                                                 stored[0]["id"].get<std::string>(), "Ses sürücüsü güncellendi."});
  ASSERT_EQ(answer.wait(), 0);
  tick();
  auto children = main->parts().support.supportList.Children();
  ASSERT_EQ(children.Size(), 2u);
  auto const texts = textsIn(children.GetAt(1));
  EXPECT_THAT(texts, testing::Contains(u"Yanıtlandı"));
  EXPECT_THAT(texts, testing::Contains(u"Ses sürücüsü güncellendi."));
  EXPECT_EQ(main->parts().support.supportCounts[2].Text(), u"1");

  // The back end refuses what the dialog would not let anyone type.
  main->sendAccount({{"action", "support"}, {"subject", std::string(121, 'a')}, {"message", "m"}});
  ASSERT_TRUE(waitFor([&] { return static_cast<bool>(openDialog(main->window)); }));
  EXPECT_EQ(ui::unbox_value<ui::hstring>(openDialog(main->window).Title()), u"İşlem tamamlanamadı");
  EXPECT_TRUE(hasText(openDialog(main->window), u"Konu en fazla 120 karakter olabilir."));
  EXPECT_EQ(ticketsOf(*owner_).size(), 1u);
}

// A description typed in three lines, Enter between them, is stored with
// the text box's breaks and read back in three lines: in the ticket view,
// and in the table's preview of the message.
TEST_F(SupportEndToEndTest, ATicketTypedInThreeLinesShowsThemInTheTicketView) {
  ASSERT_NO_FATAL_FAILURE(openSupportPage());
  std::size_t const before = ticketsOf(*owner_).size();

  main->createSupportTicket();
  ASSERT_TRUE(waitFor([&] { return static_cast<bool>(openDialog(main->window)); }));
  auto dialog = openDialog(main->window);
  auto const boxes = textBoxesIn(dialog);
  ASSERT_EQ(boxes.size(), 2u);
  // The keyboard is in the subject box at once; the description is clicked into.
  ASSERT_TRUE(uitest::typeText(QStringLiteral("Üç satırlık talep")));
  uitest::click(main->window, boxes[1]);
  for (QString const& line : {QStringLiteral("Birinci satır"), QStringLiteral("İkinci satır"), QStringLiteral("Üçüncü satır")}) {
    if (line != QStringLiteral("Birinci satır")) uitest::pressKey(QApplication::focusWidget(), Qt::Key_Return, QStringLiteral("\r"));
    ASSERT_TRUE(uitest::typeText(line));
  }
  std::u16string const typed = u"Birinci satır\rİkinci satır\rÜçüncü satır";
  EXPECT_EQ(boxes[1].Text(), typed);
  uitest::click(main->window, buttonIn(dialog, u"Talebi gönder"));
  ASSERT_TRUE(waitFor([&] { return !openDialog(main->window) && !main->parts().account.accountBusy; }));
  EXPECT_EQ(main->parts().account.accountStatus, u"İşlem tamamlandı.");
  auto const stored = ticketsOf(*owner_);
  ASSERT_EQ(stored.size(), before + 1);
  EXPECT_EQ(stored.back()["message"], nativeui::toUtf8(typed));

  tick();
  auto rows = main->parts().support.supportList.Children();
  ASSERT_EQ(rows.Size(), before + 2);
  auto const row = rows.GetAt(static_cast<uint32_t>(before + 1));
  ASSERT_TRUE(hasText(row, u"Üç satırlık talep"));
  auto const lineOf = [](double size) {
    auto one = nativeui::makeText(u"Birinci satır", size, false, false);
    one.Measure({ui::kInfinity, ui::kInfinity});
    return one.DesiredSize().Height;
  };
  auto const shownIn = [&](ui::DependencyObject const& where, double size) {
    ui::TextBlock found{nullptr};
    for (auto const& d : uitest::descendants(where))
      if (auto t = d.try_as<ui::TextBlock>(); t && t.Text() == typed && t.FontSize() == size) found = t;
    return found;
  };
  main->root.UpdateLayout();
  uitest::drain();
  auto const preview = shownIn(row, 12);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview.ActualHeight(), 3 * lineOf(12));
  EXPECT_EQ(uitest::linesInked(uitest::windowPicture(main->window), uitest::pixelBounds(preview), lineOf(12)), 3);

  uitest::click(main->window, buttonIn(row, u"Talebi görüntüle  ›"));
  ASSERT_TRUE(waitFor([&] { return static_cast<bool>(openDialog(main->window)); }));
  auto view = openDialog(main->window);
  uitest::drain();
  auto const description = shownIn(view, 14);
  ASSERT_TRUE(description);
  EXPECT_EQ(description.ActualHeight(), 3 * lineOf(14));
  EXPECT_EQ(uitest::linesInked(uitest::windowPicture(main->window), uitest::pixelBounds(description), lineOf(14)), 3);
  // The view's one button, "Kapat", holds the keyboard: Enter closes it.
  uitest::pressKey(QApplication::focusWidget(), Qt::Key_Return, QStringLiteral("\r"));
  EXPECT_TRUE(waitFor([&] { return !openDialog(main->window); }));
}

}  // namespace
}  // namespace accounttest
