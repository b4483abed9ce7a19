// Dragging a person onto a group: the lists' drag start, what a group
// accepts, and the drop that moves the person into it.
#include "common.h"
#include "messenger/contact_directory.h"

namespace nativeui {

void ContactDirectory::wireContactDrag(ui::ListView const& view) {
  view.CanDragItems(page.currentPage() == "contacts");
  view.DragItemsStarting([](ui::IInspectable const&, ui::DragItemsStartingEventArgs const& e) {
    if (e.Items().empty()) return e.Cancel(true);
    auto item = e.Items().front().try_as<ui::FrameworkElement>();
    auto tag = item ? item.Tag() : ui::IInspectable{nullptr};
    ui::hstring const id = tag ? ui::unbox_value_or<ui::hstring>(tag, u"") : ui::hstring();
    if (id.empty()) return e.Cancel(true);
    e.Data().SetText(id);
    e.Data().RequestedOperation(ui::DataPackageOperation::Move);
  });
}

void ContactDirectory::attachGroupDrop(ui::UIElement const& target, std::string const& groupId) {
  target.AllowDrop(page.currentPage() == "contacts");
  target.DragOver([](ui::IInspectable const&, ui::DragEventArgs const& e) {
    if (!e.DataView().Contains(ui::StandardDataFormats::Text())) return;
    e.AcceptedOperation(ui::DataPackageOperation::Move);
    e.Handled(true);
  });
  std::weak_ptr<ContactDirectory> weak = self();
  target.Drop([weak, groupId](ui::IInspectable const&, ui::DragEventArgs const& e) {
    if (auto self = weak.lock()) self->dropOnGroup(e, groupId);
  });
}

ui::fire_and_forget ContactDirectory::dropOnGroup(ui::DragEventArgs args, std::string groupId) {
  auto self = this->self();
  if (!args.DataView().Contains(ui::StandardDataFormats::Text())) co_return;
  if (self->dragFixture) self->page.writeReport("cpp-contact-drop-start.txt", "Native drop handler entered");
  args.AcceptedOperation(ui::DataPackageOperation::Move);
  args.Handled(true);
  auto deferral = args.GetDeferral();
  ui::hstring dropped;
  std::u16string failure;
  bool read = false;
  try {
    dropped = co_await args.DataView().GetTextAsync();
    read = true;
  } catch (ui::hresult_error const& error) {
    failure = error.message();
  } catch (std::exception const& error) {
    failure = fromUtf8(error.what());
  }
  if (!self->page.pageClosed()) {
    if (!read) {
      self->page.setStatus(u"Kişi taşıma hatası: " + failure);
    } else {
      args.AcceptedOperation(ui::DataPackageOperation::Move);
      args.Handled(true);
      // Any text goes as it stands, also one dragged in from another program:
      // the service moves only its own contacts and says so for the rest.
      self->action({{"action", "moveContact"}, {"group", groupId}, {"person", toUtf8(dropped)}}, true);
    }
  }
  deferral.Complete();
}

}  // namespace nativeui
