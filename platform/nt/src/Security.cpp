/*
 * Exposes processes and their primary tokens through opaque pointers. A process pointer is the
 * address of a machine::Process, and a token pointer is the address of one of two static records,
 * so tokens are recognised by address and need no allocation or reference count. processAt and
 * tokenAt turn such pointers back into objects, stopping with a bug check on ones they reject.
 */
#include "nt/Security.h"

#include "machine/Process.h"
#include "nt/BugCheck.h"
#include "nt/KernelRules.h"
#include "nt/RuleBugCheck.h"

namespace {

// The two tokens of the machine; a token pointer is the address of one of them.
struct TokenRecord {
  machine::Process::Token token;
};
// The two records must remain separate objects, since their addresses tell the tokens apart.
const TokenRecord kAdministrator{machine::Process::Token::administrator};
const TokenRecord kStandardUser{machine::Process::Token::standardUser};

// Only null is detected; any other pointer is taken to be a process.
machine::Process& processAt(PEPROCESS process, const char* service, const void* caller) {
  if (process == nullptr) {
    nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, std::string(service) + " on a null process", service, caller);
  }
  return *reinterpret_cast<machine::Process*>(process);
}

// The address is compared before the cast, so a foreign pointer is never dereferenced.
const TokenRecord& tokenAt(PACCESS_TOKEN token, const char* service, const void* caller) {
  if (token != &kAdministrator && token != &kStandardUser) {
    nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, std::string(service) + " on something that is no token", service,
                 caller, reinterpret_cast<ULONG_PTR>(token));
  }
  return *static_cast<const TokenRecord*>(token);
}

}  // namespace

PEPROCESS PsGetCurrentProcess() {
  return reinterpret_cast<PEPROCESS>(&machine::Process::current());
}

HANDLE PsGetProcessId(PEPROCESS Process) {
  const machine::Process& process = processAt(Process, "PsGetProcessId", __builtin_return_address(0));
  return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(process.id()));
}

PACCESS_TOKEN PsReferencePrimaryToken(PEPROCESS Process) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(APC_LEVEL, "PsReferencePrimaryToken", caller);
  const machine::Process& process = processAt(Process, "PsReferencePrimaryToken", caller);
  const TokenRecord& token = process.token() == machine::Process::Token::administrator ? kAdministrator : kStandardUser;
  // The cast only fits the non-const pointer type. The record is a const object and must not be
  // written through the result.
  return const_cast<TokenRecord*>(&token);
}

VOID PsDereferencePrimaryToken(PACCESS_TOKEN PrimaryToken) {
  // Nothing is released: the call just checks that the pointer is one of the tokens, and the token
  // stays usable afterwards.
  tokenAt(PrimaryToken, "PsDereferencePrimaryToken", __builtin_return_address(0));
}

BOOLEAN SeTokenIsAdmin(PACCESS_TOKEN Token) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(APC_LEVEL, "SeTokenIsAdmin", caller);
  return tokenAt(Token, "SeTokenIsAdmin", caller).token == machine::Process::Token::administrator ? TRUE : FALSE;
}
