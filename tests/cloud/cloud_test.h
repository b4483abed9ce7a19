#pragma once
// Base of the cloud suites: the process's user folders are private to the
// test, and one halvio-cloud serves it with clean counters for every test.
#include <gtest/gtest.h>

#include "support/cloud_server.h"

class CloudTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    hv::test::isolateUserFolders();
    hv::test::CloudServer::shared();
  }
  void SetUp() override { cloud().reset(); }
  static hv::test::CloudServer& cloud() { return hv::test::CloudServer::shared(); }
};
