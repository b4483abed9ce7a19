#pragma once
// The web login page, standing in for the identity provider's sign-in: the
// page (login.html, its script and style sheet) and the JSON calls its script
// makes, all on the back end's own origin:
//   POST /login/state    {"nonce"}                                   -> {"startedAt": Unix seconds}
//   POST /login/complete {"nonce", "email", "password", "confirmed"} -> {"ok": true, "name"}
//   POST /login/register {"email", "password", "name"}               -> {"ok": true}
// Refusals are {"error": {"message"}} with a 4xx status and a text for the user.
#include <httplib.h>

#include "login_sessions.h"
#include "users.h"
#include "routes.h"

namespace halvio_cloud {

void registerLoginPage(Routes& server, LoginSessions& sessions, Users& users);

// The page's resources, served as they stand.
extern const char loginPageHtml[];
extern const char loginPageScript[];
extern const char loginPageStyle[];

}  // namespace halvio_cloud
