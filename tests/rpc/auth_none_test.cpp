// The shared AUTH_NONE handle.
#include "tests/rpc/fixtures.hpp"

using namespace rpc_test;

// Checks that repeated creation returns one shared handle, that creation and marshalling clear
// stale error codes, and that marshalling fails when the stream is too short.
TEST(AuthNone, OneSharedHandleThatSendsTwoEmptyAuthenticators) {
  ASSERT_EQ(RPCInit(nullptr), 1);
  // Both error values start nonzero, so the zeros read back prove that creation reset them.
  tolvar::os::WSASetLastError(10054);
  RPCSetLastError(5);
  auth_handle *a = authnone_create();
  EXPECT_EQ(tolvar::os::WSAGetLastError(), 0);
  EXPECT_EQ(RPCGetLastError(), 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(authnone_create(), a);
  EXPECT_EQ(a->cred.flavor, AUTH_NONE);
  EXPECT_EQ(a->cred.length, 0u);
  EXPECT_EQ(a->verf.length, 0u);

  char buffer[32];
  xdr_stream xdrs;
  xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_OP_ENCODE);
  a->ops->next_verifier(a);
  RPCSetLastError(5);
  EXPECT_EQ(a->ops->marshal(a, &xdrs), 1);
  EXPECT_EQ(RPCGetLastError(), 0);
  // Two authenticators of flavor 0 and length 0 make four zero units, 16 bytes.
  EXPECT_EQ(bytes(buffer, buffer + xdrs.ops->get_pos(&xdrs)), bytes(16, 0));

  // no room left for the 16 bytes
  xdrmem_create(&xdrs, buffer, 12, XDR_OP_ENCODE);
  EXPECT_EQ(a->ops->marshal(a, &xdrs), 0);

  opaque_auth verifier{AUTH_SHORT, nullptr, 0};
  EXPECT_EQ(a->ops->validate(a, &verifier), 1);
  EXPECT_EQ(a->ops->refresh(a), 0);
  // Destroying must leave the shared handle usable, since the next create returns the same
  // pointer.
  a->ops->destroy(a);
  EXPECT_EQ(authnone_create(), a);
  RPCExit();
}
