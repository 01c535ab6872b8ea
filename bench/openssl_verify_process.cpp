// The floor of the process benchmarks: the least a process can do to check one introduction with
// the console's crypto library. It reads one file (32 key bytes, 64 signature bytes, then the
// signed payload), takes its SHA-256, verifies the Ed25519 signature and writes one line.
#include <openssl/evp.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < 96) return 2;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(data, bytes.size(), digest, &digest_size, EVP_sha256(), nullptr) != 1) return 1;

  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, data, 32);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool verified = key != nullptr && context != nullptr &&
                        EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                        EVP_DigestVerify(context, data + 32, 64, data + 96, bytes.size() - 96) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  std::cout << (verified ? "VERIFIED " : "NOT VERIFIED ") << int{digest[0]} << '\n';
  return verified ? 0 : 1;
}
