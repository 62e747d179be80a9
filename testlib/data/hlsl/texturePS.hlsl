// A pixel program: a sampled texture, modulated, with a branch on a
// constant and a clamp.
Texture2D picture : register(t0);
SamplerState linearSampler : register(s0);

cbuffer Shade : register(b0)
{
   float4 modulate;
   float threshold;
};

float4 main(float4 position : SV_Position, float4 colour : COLOR0,
            float2 uv : TEXCOORD0) : SV_Target
{
   float4 texel = picture.Sample(linearSampler, uv);
   float4 result = texel * colour * modulate;
   if (result.a < threshold) {
      result.rgb = result.rgb * 0.5;
   }
   return saturate(result);
}
