#pragma once
// PersonPicture: a round picture of a person, or their initials while there
// is none.
#include "ui/bitmap_image.h"
#include "ui/control.h"

namespace ui {

class PersonPicture : public Control {
  UI_HANDLE(PersonPicture, Control)
  PersonPicture();
  hstring DisplayName() const;
  void DisplayName(hstring_view v) const;
  // Initials set here win over those taken from DisplayName.
  hstring Initials() const;
  void Initials(hstring_view v) const;
  ImageSource ProfilePicture() const;
  void ProfilePicture(ImageSource const& v) const;
};

}  // namespace ui
