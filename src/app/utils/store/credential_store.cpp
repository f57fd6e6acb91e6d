/*
 * Counts the keychain requests now kept waiting and emits waitingChanged only as the count leaves
 * or returns to zero.
 */
#include "credential_store.h"

namespace quarrow {

CredentialActivity &CredentialActivity::instance()
{
    static CredentialActivity activity;
    return activity;
}

void CredentialActivity::beginWaiting()
{
    if (m_waiting++ == 0)
        Q_EMIT waitingChanged(true);
}

void CredentialActivity::endWaiting()
{
    if (m_waiting > 0 && --m_waiting == 0)
        Q_EMIT waitingChanged(false);
}

} // namespace quarrow
