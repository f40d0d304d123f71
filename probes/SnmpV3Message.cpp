/*
 * Turns SNMPv3 messages into bytes and back, holding no state between calls. Encoding runs from
 * the inside out: the PDU is wrapped in a scoped PDU, encrypted if the keys allow it, joined to
 * the header and security parameters, and digested last. Reading takes three steps in a fixed
 * order: ParseV3Message splits the datagram, DigestMatches checks it against a key, and
 * OpenScopedPdu decrypts and decodes the PDU. The parser also serves the encoder, which uses it to
 * find where the digest belongs.
 */
#include "probes/SnmpV3Message.h"

#include <openssl/crypto.h>

#include "probes/Ber.h"

namespace plinvar {

namespace {

// Version and security model are separate fields of the message that happen to carry the same
// number.
constexpr std::int64_t kVersion3 = 3;
constexpr std::int64_t kUserBasedSecurity = 3;
// The largest message this manager takes, as it tells the agent: the same as for SNMPv2c,
// one Ethernet frame's UDP payload.
constexpr std::int64_t kMaxMessageSize = 1472;

// BER puts a length before its content, so each level is built in a buffer of its own and wrapped
// once it is complete.
ber::Buffer EncodePdu(const SnmpPdu& pdu) {
    ber::Buffer variables;
    for (const SnmpVarBind& variable : pdu.variables) {
        ber::Buffer binding;
        ber::AppendOid(binding, variable.oid);
        ber::AppendTlv(binding, variable.type, variable.value);
        ber::AppendTlv(variables, ber::kSequence, binding);
    }
    ber::Buffer body;
    ber::AppendInteger(body, pdu.requestId);
    ber::AppendInteger(body, pdu.errorStatus);
    ber::AppendInteger(body, pdu.errorIndex);
    ber::AppendTlv(body, ber::kSequence, variables);
    ber::Buffer out;
    ber::AppendTlv(out, pdu.type, body);
    return out;
}

// The tag is taken over as the PDU's type without a check, so callers must look at `type` before
// they trust the rest. One unreadable binding discards the whole PDU; an empty list is valid and
// leaves `variables` empty.
std::optional<SnmpPdu> DecodePdu(const ber::Element& element) {
    SnmpPdu pdu;
    pdu.type = element.tag;
    ber::Reader reader(element.content);
    const auto requestId = reader.Integer();
    const auto errorStatus = reader.Integer();
    const auto errorIndex = reader.Integer();
    const auto variables = reader.Expect(ber::kSequence);
    if (!requestId || !errorStatus || !errorIndex || !variables) {
        return std::nullopt;
    }
    pdu.requestId = static_cast<std::int32_t>(*requestId);
    pdu.errorStatus = static_cast<std::int32_t>(*errorStatus);
    pdu.errorIndex = static_cast<std::int32_t>(*errorIndex);
    ber::Reader bindings(*variables);
    while (!bindings.AtEnd()) {
        const auto binding = bindings.Expect(ber::kSequence);
        if (!binding) {
            return std::nullopt;
        }
        ber::Reader parts(*binding);
        const auto name = parts.Expect(ber::kOid);
        const auto value = parts.Next();
        const auto oid = name ? ber::DecodeOid(*name) : std::nullopt;
        if (!oid || !value) {
            return std::nullopt;
        }
        // The value is copied because the element may point into OpenScopedPdu's decrypted buffer,
        // which is gone once that function returns.
        pdu.variables.push_back(
            {*oid, value->tag, Bytes(value->content.begin(), value->content.end())});
    }
    return pdu;
}

ber::Buffer EncodeSecurityParameters(const V3Envelope& envelope, std::size_t digestLength,
                                     std::span<const unsigned char> privParams) {
    ber::Buffer body;
    ber::AppendOctets(body, envelope.engine.id);
    ber::AppendInteger(body, envelope.engine.boots);
    ber::AppendInteger(body, envelope.engine.time);
    ber::AppendOctets(body, envelope.userName);
    // Zeros hold the digest's place at its final length, so filling it in later shifts no byte and
    // changes no length. Without keys the field is empty.
    ber::AppendOctets(body, Bytes(digestLength, 0));
    ber::AppendOctets(body, privParams);
    ber::Buffer out;
    ber::AppendTlv(out, ber::kSequence, body);
    return out;
}

}  // namespace

// An authenticated message is also refused when ParseV3Message would not accept it, for instance
// with a user name of 33 bytes, since the digest's place is then not found.
std::optional<Bytes> EncodeV3Message(const V3Envelope& envelope, const SnmpPdu& pdu,
                                     const UsmLocalKeys* keys) {
    const bool authenticated = keys != nullptr;
    const bool encrypted = authenticated && keys->priv != UsmPriv::None;

    ber::Buffer scoped;
    {
        ber::Buffer body;
        ber::AppendOctets(body, envelope.engine.id);  // contextEngineID: the agent's own
        ber::AppendOctets(body, std::string_view());  // the default context
        const ber::Buffer encodedPdu = EncodePdu(pdu);
        // The PDU already has its own tag and length, so its bytes are appended as they are.
        body.insert(body.end(), encodedPdu.begin(), encodedPdu.end());
        ber::AppendTlv(scoped, ber::kSequence, body);
    }
    ber::Buffer data;
    if (encrypted) {
        // Engine boots, engine time and salt also travel unencrypted in the security parameters,
        // from which the receiver decrypts. Both places must therefore use the same envelope
        // values.
        const auto cipherText = AesCfb(keys->priv, keys->privKey, envelope.engine.boots,
                                       envelope.engine.time, envelope.salt, scoped, true);
        if (!cipherText) {
            return std::nullopt;
        }
        ber::AppendOctets(data, *cipherText);
    } else {
        data = std::move(scoped);
    }

    // Only the reportable bit is taken from the caller; the others follow the keys, so the flags
    // cannot contradict the message. A reportable request gives 0x04 without keys, 0x05 with
    // authentication and 0x07 with encryption too.
    unsigned char flags = envelope.flags & kFlagReportable;
    flags |= authenticated ? kFlagAuth : 0;
    flags |= encrypted ? kFlagPriv : 0;
    const std::size_t digestLength = authenticated ? DigestLength(keys->auth) : 0;
    const ber::Buffer security =
        EncodeSecurityParameters(envelope, digestLength,
                                 encrypted ? std::span<const unsigned char>(envelope.salt)
                                           : std::span<const unsigned char>());

    ber::Buffer body;
    ber::AppendInteger(body, kVersion3);
    {
        ber::Buffer global;
        ber::AppendInteger(global, envelope.messageId);
        ber::AppendInteger(global, kMaxMessageSize);
        const unsigned char flagByte[] = {flags};
        ber::AppendOctets(global, flagByte);
        ber::AppendInteger(global, kUserBasedSecurity);
        ber::AppendTlv(body, ber::kSequence, global);
    }
    ber::AppendOctets(body, security);
    // The data's own tag, OCTET STRING or SEQUENCE, tells the reader whether it is encrypted.
    body.insert(body.end(), data.begin(), data.end());
    ber::Buffer message;
    ber::AppendTlv(message, ber::kSequence, body);

    if (authenticated) {
        // The digest covers the whole message with its own place zeroed, as it is now.
        const auto parsed = ParseV3Message(message);
        if (!parsed || parsed->authLength != digestLength) {
            return std::nullopt;
        }
        const Bytes digest = MessageDigest(keys->auth, keys->authKey, message);
        std::copy(digest.begin(), digest.end(),
                  message.begin() + static_cast<std::ptrdiff_t>(parsed->authAt));
    }
    return message;
}

// The result's `data` is a view into `datagram`, which must outlive it; engine id, user name and
// privacy parameters are copies. No digest is checked here, so the fields are only what the sender
// claims.
std::optional<V3Received> ParseV3Message(std::span<const unsigned char> datagram) {
    ber::Reader outer(datagram);
    const auto message = outer.Expect(ber::kSequence);
    if (!message) {
        return std::nullopt;
    }
    ber::Reader reader(*message);
    const auto version = reader.Integer();
    const auto global = reader.Expect(ber::kSequence);
    const auto security = reader.Expect(ber::kOctetString);
    const auto data = reader.Next();
    // An empty optional compares unequal to a number, so this also refuses a version that could
    // not be read. The model check below relies on the same.
    if (version != kVersion3 || !global || !security || !data) {
        return std::nullopt;
    }
    V3Received received;
    ber::Reader header(*global);
    const auto messageId = header.Integer();
    const auto maxSize = header.Integer();
    const auto flags = header.Expect(ber::kOctetString);
    const auto model = header.Integer();
    if (!messageId || *messageId < 0 || *messageId > 0x7fffffff || !maxSize || !flags ||
        flags->size() != 1 || model != kUserBasedSecurity) {
        return std::nullopt;
    }
    received.messageId = static_cast<std::int32_t>(*messageId);
    received.flags = (*flags)[0];

    ber::Reader usmOuter(*security);
    const auto usm = usmOuter.Expect(ber::kSequence);
    if (!usm) {
        return std::nullopt;
    }
    ber::Reader fields(*usm);
    const auto engineId = fields.Expect(ber::kOctetString);
    const auto boots = fields.Integer();
    const auto time = fields.Integer();
    const auto user = fields.Expect(ber::kOctetString);
    const auto auth = fields.Expect(ber::kOctetString);
    const auto priv = fields.Expect(ber::kOctetString);
    // These ranges make the casts below lossless. An empty engine id passes, as a discovery
    // request carries none.
    if (!engineId || engineId->size() > 32 || !boots || *boots < 0 || *boots > 0x7fffffff ||
        !time || *time < 0 || *time > 0x7fffffff || !user || user->size() > 32 || !auth || !priv) {
        return std::nullopt;
    }
    received.engine = {Bytes(engineId->begin(), engineId->end()),
                       static_cast<std::uint32_t>(*boots), static_cast<std::uint32_t>(*time)};
    received.userName.assign(user->begin(), user->end());
    // The offset counts from the datagram's first byte, because the digest is computed over the
    // whole datagram.
    received.authAt = static_cast<std::size_t>(auth->data() - datagram.data());
    received.authLength = auth->size();
    received.privParams.assign(priv->begin(), priv->end());
    if (data->tag == ber::kOctetString) {
        received.encrypted = true;
    } else if (data->tag != ber::kSequence) {
        return std::nullopt;
    }
    received.data = data->content;
    // A message that claims privacy without authentication is not one RFC 3414 allows.
    if ((received.flags & kFlagPriv) != 0 && (received.flags & kFlagAuth) == 0) {
        return std::nullopt;
    }
    // Tag and flag must agree: flags 0x03 with a plain SEQUENCE are refused, and so is an OCTET
    // STRING under 0x01.
    if (received.encrypted != ((received.flags & kFlagPriv) != 0)) {
        return std::nullopt;
    }
    return received;
}

// `message` must come from parsing this same `datagram`, as its offset is applied to these bytes.
bool DigestMatches(std::span<const unsigned char> datagram, const V3Received& message, UsmAuth auth,
                   std::span<const unsigned char> authKey) {
    // The protocol sets the length, not the message, so an empty or shortened digest is refused.
    // The bounds check keeps the fill below inside the copy.
    if (message.authLength != DigestLength(auth) ||
        message.authAt + message.authLength > datagram.size()) {
        return false;
    }
    // The sender computed the digest over zeros in this place. A copy is zeroed because the
    // received digest is still needed for the comparison.
    Bytes zeroed(datagram.begin(), datagram.end());
    std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(message.authAt), message.authLength,
                0);
    const Bytes digest = MessageDigest(auth, authKey, zeroed);
    return digest.size() == message.authLength &&
           CRYPTO_memcmp(digest.data(), datagram.data() + message.authAt, digest.size()) == 0;
}

// Does not check the digest: for an authenticated message, call DigestMatches first.
std::optional<SnmpPdu> OpenScopedPdu(const V3Received& message, const UsmLocalKeys* keys) {
    // Declared outside the block because `scoped` points into it until the PDU is decoded.
    std::optional<Bytes> plain;
    std::span<const unsigned char> scoped = message.data;
    if (message.encrypted) {
        if (keys == nullptr || keys->priv == UsmPriv::None || message.privParams.size() != 8) {
            return std::nullopt;
        }
        plain = AesCfb(keys->priv, keys->privKey, message.engine.boots, message.engine.time,
                       message.privParams, message.data, false);
        if (!plain) {
            return std::nullopt;
        }
        // The decrypted bytes are the scopedPDU's whole TLV.
        ber::Reader outer(*plain);
        // CFB decryption with a wrong key reports no error and just yields garbage, which may
        // first show here as a missing SEQUENCE.
        const auto sequence = outer.Expect(ber::kSequence);
        if (!sequence) {
            return std::nullopt;
        }
        scoped = *sequence;
    }
    // Both cases meet here with the scoped PDU's content, its outer header removed: by
    // ParseV3Message for plain data, by the block above for decrypted data.
    ber::Reader reader(scoped);
    const auto contextEngine = reader.Expect(ber::kOctetString);
    const auto contextName = reader.Expect(ber::kOctetString);
    const auto pdu = reader.Next();
    if (!contextEngine || !contextName || !pdu) {
        return std::nullopt;
    }
    return DecodePdu(*pdu);
}

}  // namespace plinvar
