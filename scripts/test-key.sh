# The provisioning access point's key is a setting of the build (never in the tree for a module).
# The tests and the sandbox module get this test key, which is no module's, so that the
# access-point request is built and checked. Sourced by test.sh and run-module.sh.
test_psk=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff
