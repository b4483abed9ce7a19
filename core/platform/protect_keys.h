#pragma once
// The two stores of the per-user protection key. Internal to the protection
// layer; program code uses platform/protect.h.
#include <array>
#include <cstdint>

#include "platform/protect.h"

namespace hv::platform::protect_keys {

constexpr std::size_t keySize = 32;
using KeyId = std::array<std::uint8_t, 8>;

// A short public name of a key, written into each blob so that the right key
// is looked up and a missing one is recognised as such.
KeyId keyIdOf(const SecretBytes& key);

struct StoredKey {
  SecretBytes key;
  KeyId id{};
};

enum class Found { yes, missing, unavailable };

// The key file in the per-user folder (0600, owned by the user).
Found fileKey(const KeyId& wanted, StoredKey& out, int& code);
bool fileCurrentKey(StoredKey& out, int& code);  // creates the key on first use

// The Secret Service of the user's session, only when one already runs and its
// default collection is unlocked (no prompt is ever shown).
Found secretServiceKey(const KeyId& wanted, StoredKey& out, int& code);
bool secretServiceCurrentKey(StoredKey& out, int& code);  // creates the key on first use

}  // namespace hv::platform::protect_keys
