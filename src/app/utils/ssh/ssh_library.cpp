// libssh for the SSH tunnel, opened when a tunnel first starts rather than with the program
// (LazyLibrary says why).
#include "utils/async/lazy_library.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

namespace {
quarrow::LazyLibrary libssh(QUARROW_LIBSSH_SONAME);
} // namespace

extern "C" {
QUARROW_LAZY_FUNCTION(libssh, int, ssh_channel_close, (ssh_channel channel), (channel))
QUARROW_LAZY_FUNCTION(libssh, void, ssh_channel_free, (ssh_channel channel), (channel))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_channel_is_closed, (ssh_channel channel), (channel))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_channel_is_eof, (ssh_channel channel), (channel))
QUARROW_LAZY_FUNCTION(libssh, ssh_channel, ssh_channel_new, (ssh_session session), (session))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_channel_open_forward,
                      (ssh_channel channel, const char *remotehost, int remoteport, const char *sourcehost, int localport),
                      (channel, remotehost, remoteport, sourcehost, localport))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_channel_poll, (ssh_channel channel, int is_stderr), (channel, is_stderr))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_channel_poll_timeout,
                      (ssh_channel channel, int timeout, int is_stderr),
                      (channel, timeout, is_stderr))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_channel_read,
                      (ssh_channel channel, void *dest, uint32_t count, int is_stderr),
                      (channel, dest, count, is_stderr))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_channel_read_nonblocking,
                      (ssh_channel channel, void *dest, uint32_t count, int is_stderr),
                      (channel, dest, count, is_stderr))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_channel_read_timeout,
                      (ssh_channel channel, void *dest, uint32_t count, int is_stderr, int timeout_ms),
                      (channel, dest, count, is_stderr, timeout_ms))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_channel_send_eof, (ssh_channel channel), (channel))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_channel_write,
                      (ssh_channel channel, const void *data, uint32_t len),
                      (channel, data, len))
QUARROW_LAZY_FUNCTION(libssh, void, ssh_clean_pubkey_hash, (unsigned char **hash), (hash))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_connect, (ssh_session session), (session))
QUARROW_LAZY_FUNCTION(libssh, void, ssh_disconnect, (ssh_session session), (session))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_event_add_session, (ssh_event event, ssh_session session), (event, session))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_event_dopoll, (ssh_event event, int timeout), (event, timeout))
QUARROW_LAZY_FUNCTION(libssh, void, ssh_event_free, (ssh_event event), (event))
QUARROW_LAZY_FUNCTION(libssh, ssh_event, ssh_event_new, (void), ())
QUARROW_LAZY_FUNCTION(libssh, int, ssh_event_remove_session, (ssh_event event, ssh_session session), (event, session))
QUARROW_LAZY_FUNCTION(libssh, void, ssh_free, (ssh_session session), (session))
QUARROW_LAZY_FUNCTION(libssh, const char *, ssh_get_error, (void *error), (error))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_get_error_code, (void *error), (error))
QUARROW_LAZY_FUNCTION(libssh, socket_t, ssh_get_fd, (ssh_session session), (session))
QUARROW_LAZY_FUNCTION(libssh, char *, ssh_get_fingerprint_hash,
                      (enum ssh_publickey_hash_type type, unsigned char *hash, size_t len),
                      (type, hash, len))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_get_poll_flags, (ssh_session session), (session))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_get_publickey_hash,
                      (const ssh_key key, enum ssh_publickey_hash_type type, unsigned char **hash, size_t *hlen),
                      (key, type, hash, hlen))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_get_server_publickey, (ssh_session session, ssh_key *key), (session, key))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_get_status, (ssh_session session), (session))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_is_connected, (ssh_session session), (session))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_key_cmp, (const ssh_key k1, const ssh_key k2, enum ssh_keycmp_e what),
                      (k1, k2, what))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_known_hosts_parse_line,
                      (const char *host, const char *line, struct ssh_knownhosts_entry **entry),
                      (host, line, entry))
QUARROW_LAZY_FUNCTION(libssh, void, ssh_knownhosts_entry_free, (struct ssh_knownhosts_entry * entry), (entry))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_pki_import_privkey_base64,
                      (const char *b64_key, const char *passphrase, ssh_auth_callback auth_fn, void *auth_data,
                       ssh_key *pkey),
                      (b64_key, passphrase, auth_fn, auth_data, pkey))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_set_agent_socket, (ssh_session session, socket_t fd), (session, fd))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_userauth_agent, (ssh_session session, const char *username),
                      (session, username))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_userauth_publickey,
                      (ssh_session session, const char *username, const ssh_key privkey),
                      (session, username, privkey))
QUARROW_LAZY_FUNCTION(libssh, void, ssh_key_free, (ssh_key key), (key))
QUARROW_LAZY_FUNCTION(libssh, enum ssh_keytypes_e, ssh_key_type, (const ssh_key key), (key))
QUARROW_LAZY_FUNCTION(libssh, const char *, ssh_key_type_to_char, (enum ssh_keytypes_e type), (type))
QUARROW_LAZY_FUNCTION(libssh, ssh_session, ssh_new, (void), ())
QUARROW_LAZY_FUNCTION(libssh, int, ssh_options_get,
                      (ssh_session session, enum ssh_options_e type, char **value),
                      (session, type, value))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_options_set,
                      (ssh_session session, enum ssh_options_e type, const void *value),
                      (session, type, value))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_send_keepalive, (ssh_session session), (session))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_remove_channel_callbacks, (ssh_channel channel, ssh_channel_callbacks cb),
                      (channel, cb))
QUARROW_LAZY_FUNCTION(libssh, void, ssh_set_blocking, (ssh_session session, int blocking), (session, blocking))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_set_channel_callbacks, (ssh_channel channel, ssh_channel_callbacks cb),
                      (channel, cb))
QUARROW_LAZY_FUNCTION(libssh, void, ssh_set_counters,
                      (ssh_session session, ssh_counter scounter, ssh_counter rcounter),
                      (session, scounter, rcounter))
QUARROW_LAZY_FUNCTION(libssh, void, ssh_string_free_char, (char *s), (s))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_userauth_none,
                      (ssh_session session, const char *username),
                      (session, username))
QUARROW_LAZY_FUNCTION(libssh, int, ssh_userauth_password,
                      (ssh_session session, const char *username, const char *password),
                      (session, username, password))
}

namespace quarrow {
QUARROW_EXPORT bool sshLibraryLoaded() { return libssh.isLoaded(); }
void loadSshLibrary() { (void)libssh.resolve("ssh_new"); }
} // namespace quarrow
