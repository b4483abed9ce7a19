// The login page as the browser gets it. The nonce arrives in the address's
// fragment, which never reaches a server; the script reads it once and takes
// it out of the address and the history entry.
#include "login_page.h"

namespace halvio_cloud {

// The form stays hidden until the script has confirmed the nonce with /login/state, so an invalid
// or expired link shows only a message in the status paragraph. No script or style is inline, as
// the server's policy allows only 'self'. The script is deferred because it runs after the
// document is parsed and looks up these elements by id at once. The name row appears only when
// creating an account.
const char loginPageHtml[] = R"html(<!DOCTYPE html>
<html lang="tr">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="no-referrer">
<title>Halvio giriş</title>
<link rel="stylesheet" href="/login.css">
<script src="/login.js" defer></script>
</head>
<body>
<main>
  <h1>Halvio giriş</h1>
  <p id="started" hidden></p>
  <form id="signin" hidden>
    <label>E-posta <input id="email" type="email" autocomplete="username" required></label>
    <label id="nameRow" hidden>Ad <input id="name" type="text" autocomplete="name" maxlength="100"></label>
    <label>Parola <input id="password" type="password" autocomplete="current-password" minlength="8" required></label>
    <label class="confirm"><input id="confirmed" type="checkbox">
      Bu girişi az önce kendi bilgisayarımda, Halvio uygulamasında ben başlattım.</label>
    <button id="submit" type="submit">Giriş yap</button>
    <button id="toggle" type="button" class="link">Hesabınız yok mu? Hesap oluşturun</button>
  </form>
  <p id="message" role="status"></p>
</main>
</body>
</html>
)html";

// The nonce is tested against 64 lower-case hexadecimal digits before any request, as the server
// does. Requests send no cookies and bypass the cache, and a refusal's {"error": {"message"}}
// becomes the thrown error's text. startedAt arrives in Unix seconds while Date takes
// milliseconds, hence the factor 1000. Creating an account registers first, then completes the
// sign-in with the same e-mail and password; a failed registration throws before the completion.
// The button is disabled while a try runs, and the password is cleared after every try.
const char loginPageScript[] = R"js('use strict';
(function () {
  const nonce = location.hash.slice(1);
  // The nonce stays out of the address bar, the history and any copy of the link.
  history.replaceState(null, '', location.pathname);
  const $ = (id) => document.getElementById(id);
  const say = (text) => { $('message').textContent = text; };
  let creating = false;

  async function call(path, body) {
    const response = await fetch(path, {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify(body),
      credentials: 'omit',
      cache: 'no-store',
    });
    const reply = await response.json().catch(() => ({}));
    if (!response.ok) throw new Error((reply.error && reply.error.message) || 'İstek başarısız.');
    return reply;
  }

  async function start() {
    if (!/^[0-9a-f]{64}$/.test(nonce)) { say('Giriş bağlantısı geçersiz. Girişi Halvio uygulamasından yeniden başlatın.'); return; }
    try {
      const state = await call('/login/state', {nonce});
      const when = new Date(state.startedAt * 1000);
      $('started').textContent = 'Bu giriş ' + when.toLocaleString('tr-TR') + ' tarihinde başlatıldı. ' +
          'Siz başlatmadıysanız bu sayfayı kapatın.';
      $('started').hidden = false;
      $('signin').hidden = false;
    } catch (error) {
      say(error.message);
    }
  }

  $('toggle').addEventListener('click', () => {
    creating = !creating;
    $('nameRow').hidden = !creating;
    $('submit').textContent = creating ? 'Hesap oluştur ve giriş yap' : 'Giriş yap';
    $('toggle').textContent = creating ? 'Hesabınız var mı? Giriş yapın' : 'Hesabınız yok mu? Hesap oluşturun';
    $('password').autocomplete = creating ? 'new-password' : 'current-password';
  });

  $('signin').addEventListener('submit', async (event) => {
    event.preventDefault();
    if (!$('confirmed').checked) { say('Girişi kendi bilgisayarınızda başlattığınızı onaylayın.'); return; }
    const email = $('email').value;
    const password = $('password').value;
    $('submit').disabled = true;
    try {
      if (creating) await call('/login/register', {email, password, name: $('name').value});
      await call('/login/complete', {nonce, email, password, confirmed: true});
      $('signin').hidden = true;
      say('Giriş tamamlandı. Halvio uygulamasına dönebilirsiniz.');
    } catch (error) {
      say(error.message);
    } finally {
      $('password').value = '';
      $('submit').disabled = false;
    }
  });

  start();
})();
)js";

// Inputs are full-width blocks with box-sizing border-box, so their padding and border stay within
// that width. The confirmation row is a flex row that keeps the checkbox beside its text, and
// button.link makes the mode toggle look like a link.
const char loginPageStyle[] = R"css(body { background: #10151c; color: #e8edf2; font: 16px/1.5 system-ui, sans-serif; margin: 0; }
main { max-width: 26rem; margin: 10vh auto; padding: 2rem; background: #18202a; border-radius: 12px; }
h1 { font-size: 1.4rem; margin-top: 0; }
label { display: block; margin: 0.8rem 0; }
/* What the script hides stays hidden whatever a rule above shows: the name
   row is for creating an account only. */
[hidden] { display: none !important; }
input[type=email], input[type=password], input[type=text] { display: block; width: 100%; box-sizing: border-box;
  margin-top: 0.3rem; padding: 0.5rem; border-radius: 6px; border: 1px solid #3a4756; background: #0f141a; color: inherit; }
.confirm { display: flex; gap: 0.5rem; align-items: flex-start; font-size: 0.95rem; }
button { padding: 0.6rem 1rem; border: 0; border-radius: 6px; background: #3b82f6; color: #fff; font: inherit; cursor: pointer; }
button.link { background: none; color: #8ab4ff; padding: 0.6rem 0; display: block; }
#started { color: #f5c46b; }
)css";

}  // namespace halvio_cloud
